// The application framework on POSIX systems: the process's start, title, case rules,
// debugger output (syslog) and the error "box" (standard error).
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace platform {
namespace {

char g_title[64] = "velmira";

/// Puts /dev/null, read-only, on each standard descriptor that the process started without, so
/// that no file or socket opened later becomes standard input, output or error by accident.
/// Writing to such a descriptor still fails, as it would have, with EBADF.
void FillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      (void)open("/dev/null", O_RDONLY); // the lowest free descriptor: this one
  }
}

} // namespace

void InitializeFramework(const char *programPath) {
  FillClosedStandardDescriptors();
  // A reader that has gone away is a write error, reported like any other, not the end of
  // the process: the radios may have been switched, and the companion must still hear of it.
  std::signal(SIGPIPE, SIG_IGN);
  // There is no process error mode to set here.
  if (programPath == nullptr || *programPath == '\0')
    return;
  const char *slash = std::strrchr(programPath, '/');
  const char *name = slash != nullptr ? slash + 1 : programPath;
  if (*name == '\0')
    return;
  std::size_t length = std::strlen(name);
  if (const char *dot = std::strrchr(name, '.'); dot != nullptr && dot != name)
    length = static_cast<std::size_t>(dot - name);
  if (length >= sizeof g_title)
    length = sizeof g_title - 1;
  std::memcpy(g_title, name, length);
  g_title[length] = '\0';
}

std::string_view ApplicationTitle() { return g_title; }

void LowerCase(char *text, std::size_t length) {
  // ASCII letters only: every other byte stays, so UTF-8 stays valid.
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z')
      text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
}

bool IsLeadByte(char) { return false; }

void DebugOutput(const char *text) {
  // One syslog record per text, at debug priority, tagged with the program's name. Nothing
  // depends on whether anybody listens.
  static const bool opened = [] {
    openlog(g_title, 0, LOG_USER);
    return true;
  }();
  (void)opened;
  syslog(LOG_DEBUG, "%s", text);
}

void ShowErrorBox(const char *text, std::string_view detail) {
  WriteErrorLine(text);
  if (!detail.empty()) {
    std::string line(detail);
    line += '\n';
    std::fputs(line.c_str(), stderr);
  }
}

} // namespace platform
