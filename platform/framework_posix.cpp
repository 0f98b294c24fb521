// The application framework on POSIX systems: the process's start, title, case rules,
// debugger output (standard error, on request), held signals and the error "box" (standard
// error).
#include "platform/output_error.h"
#include "platform/platform.h"
#include "shared/visible_text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

char g_title[64] = "velmira";

/// The signals that ask the process to end and that HoldInterruptions holds.
sigset_t g_heldSignals;
bool g_holding = false;

/// Puts /dev/null, read-only, on each standard descriptor that the process started without, so
/// that no file or socket opened later becomes standard input, output or error by accident.
/// Writing to such a descriptor still fails, as it would have, with EBADF. Returns false when
/// a descriptor stays closed.
bool FillClosedStandardDescriptors(std::string *error) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    const int held = open("/dev/null", O_RDONLY); // the lowest free descriptor: this one
    if (held == fd)
      continue;
    const int cause = errno;
    if (held >= 0)
      close(held);
    *error = "descriptor " + std::to_string(fd) + " is closed and cannot be held by /dev/null: " +
             (held >= 0 ? "another descriptor was taken" : std::strerror(cause));
    return false;
  }
  return true;
}

void SetTitle(const char *programPath) {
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

/// True when VELMIRA_DEBUG holds a non-empty value; read once.
bool DebugWanted() {
  static const bool wanted = [] {
    const char *value = std::getenv("VELMIRA_DEBUG");
    return value != nullptr && *value != '\0';
  }();
  return wanted;
}

} // namespace

bool InitializeFramework(const char *programPath, std::string *error) {
  SetTitle(programPath);
  if (!FillClosedStandardDescriptors(error))
    return false;
  // A reader that has gone away, or a file that has reached the size limit, is a write error
  // reported like any other, not the end of the process: the radios may have been switched,
  // and the companion must still hear of it.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // There is no process error mode to set here.
  return true;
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
  // Nothing at all unless asked for: no system log, no socket, no cost.
  if (!DebugWanted())
    return;
  // One line per text: a final line break is dropped, and others are shown as \n.
  std::string_view rest(text);
  while (!rest.empty() && rest.back() == '\n')
    rest.remove_suffix(1);
  std::string line = "debug: ";
  for (const char c : rest) {
    if (c == '\n')
      line += "\\n";
    else
      line += c;
  }
  WriteErrorLine(line);
}

void ShowErrorBox(const char *text, std::string_view detail) {
  WriteErrorLine(text);
  if (!detail.empty()) {
    std::string line = shared::VisibleText(detail);
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
}

void HoldInterruptions() {
  sigemptyset(&g_heldSignals);
  sigaddset(&g_heldSignals, SIGINT);
  sigaddset(&g_heldSignals, SIGTERM);
  sigaddset(&g_heldSignals, SIGHUP);
  g_holding = sigprocmask(SIG_BLOCK, &g_heldSignals, nullptr) == 0;
}

void ActOnHeldInterruptions() {
  if (!g_holding)
    return;
  g_holding = false;
  // A pending signal is delivered as the mask opens, and ends the process as it would have
  // (status 128 + its number to the shell); an ignored one was dropped when it came.
  sigprocmask(SIG_UNBLOCK, &g_heldSignals, nullptr);
}

void ClearOutputError() { errno = 0; }

std::string OutputErrorText() {
  const int cause = errno;
  return cause != 0 ? std::strerror(cause) : "write error";
}

} // namespace platform
