// The application framework on POSIX systems: the process's start, title, case rules,
// debugger output (syslog) and the error "box" (standard error).
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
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
  // One syslog record per text, "<priority>tag: text", sent straight to the local syslog socket
  // as syslog(3) would, without the time stamp that the receiver adds itself. Nothing depends
  // on whether anybody listens.
  static int logSocket = -2; // not yet opened
  if (logSocket == -2) {
    logSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (logSocket >= 0 &&
        connect(logSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      close(logSocket);
      logSocket = -1;
    }
  }
  if (logSocket < 0)
    return;
  static_assert((LOG_USER | LOG_DEBUG) == 15);
  std::string record = "<15>";
  record.append(g_title).append(": ").append(text);
  (void)send(logSocket, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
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
