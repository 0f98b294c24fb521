// The application framework on POSIX systems: the process's start, title, case rules,
// debugger output (standard error, on request), held signals and the error "box" (standard
// error).
#include "platform/output_error.h"
#include "platform/platform.h"
#include "shared/visible_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {
namespace {

char g_title[64] = "velmira";

/// The signals that end the process by default and come from outside it: a user, a terminal,
/// a service manager, a timer or a resource limit. The signals of the process's own faults
/// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) and SIGABRT are not among them: the
/// process cannot go on past them, and abort() ends it even when they are caught. SIGPIPE and
/// SIGXFSZ are ignored from the start. The real-time signals are held as well.
constexpr int kInterruptions[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

constexpr char kSecondInterruption[] =
    "interrupted again while a switch was held: ending at once; a radio may be left unswitched "
    "and the companion untold";

// Held signals are caught by one handler on the program's only thread; nothing waits for them.
// The handler runs with every signal blocked and touches nothing but these variables and
// async-signal-safe calls.

/// 1 from the start of the hold until its release; outside it the handler acts as the default.
volatile sig_atomic_t g_holding = 0;
/// The first held signal that came, or 0.
volatile sig_atomic_t g_firstHeld = 0;
/// What a second signal writes to standard error, made before the handler can run.
char g_secondLine[256];
std::size_t g_secondLineLength = 0;

/// Writes `text` to `fd` as far as it takes it without waiting. POLLOUT on a pipe, terminal or
/// socket promises room for a small write, and the texts here are far shorter than PIPE_BUF.
/// Async-signal-safe.
void WriteWithoutWaiting(int fd, std::string_view text) {
  while (!text.empty()) {
    pollfd ready = {fd, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)
      return;
    const ssize_t written = write(fd, text.data(), text.size());
    if (written <= 0)
      return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

/// Ends the process by `signal` as if it had never been held: the shell sees 128 + its number,
/// and SIGQUIT leaves its core. Async-signal-safe; `signal` may be blocked or not.
[[noreturn]] void EndBySignal(int signal) {
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signal); // not reached
}

/// The handler of every held signal: notes the first, and ends the run at once on a second.
/// Returning resumes what it interrupted; SA_RESTART restarts a system call where the system
/// can (see velmira(1)).
void OnHeldSignal(int signal) {
  if (g_holding == 0)
    EndBySignal(signal); // after the hold: what the default action does
  if (g_firstHeld == 0) {
    g_firstHeld = signal;
    return;
  }
  WriteWithoutWaiting(STDERR_FILENO, std::string_view(g_secondLine, g_secondLineLength));
  EndBySignal(signal);
}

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

bool TextIsUtf8() { return true; }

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
  if (g_holding != 0)
    return;
  // The line as WriteErrorLine would write it; only the title can hold control characters.
  std::string line = shared::VisibleText(ApplicationTitle());
  line.append(": ").append(kSecondInterruption).append("\n");
  g_secondLineLength = std::min(line.size(), sizeof g_secondLine);
  std::memcpy(g_secondLine, line.data(), g_secondLineLength);

  // Everything blocked while the handler goes in, so that a signal that is ignored, or handled
  // by somebody else, never reaches it: putting SIG_IGN back drops one that came meanwhile.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  if (sigprocmask(SIG_BLOCK, &all, &previous) != 0)
    return;
  g_firstHeld = 0;
  g_holding = 1;
  struct sigaction held = {};
  held.sa_handler = OnHeldSignal;
  held.sa_mask = all;
  held.sa_flags = SA_RESTART;
  const auto hold = [&held](int signal) {
    // One call puts the handler in and says what was there: one that acts by default is held,
    // an ignored one stays ignored, and one that somebody handles stays theirs.
    struct sigaction before = {};
    if (sigaction(signal, &held, &before) == 0 &&
        (before.sa_handler != SIG_DFL || (before.sa_flags & SA_SIGINFO) != 0))
      sigaction(signal, &before, nullptr);
  };
  for (const int signal : kInterruptions)
    hold(signal);
  for (int signal = SIGRTMIN, last = SIGRTMAX; signal <= last; ++signal)
    hold(signal);
  // One that came meanwhile reaches the handler now, as the first.
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void ReleaseInterruptions(std::string_view output, const std::vector<std::string> &errorLines) {
  if (g_holding == 0)
    return;
  // From here a signal ends the run at once; one that came before is read after this.
  g_holding = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int first = g_firstHeld;
  if (first == 0)
    return;
  // The run ends now, as it was asked to: nothing may wait for a reader that does not read.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  WriteWithoutWaiting(STDOUT_FILENO, output);
  for (const std::string &line : errorLines)
    WriteWithoutWaiting(STDERR_FILENO, ErrorLineText(line));
  EndBySignal(first);
}

void ClearOutputError() { errno = 0; }

std::string OutputErrorText() {
  const int cause = errno;
  return cause != 0 ? std::strerror(cause) : "write error";
}

} // namespace platform
