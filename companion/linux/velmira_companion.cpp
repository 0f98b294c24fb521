// velmira-companion: the companion program. It registers as the companion, creates the
// notification event and shows the radios' state as a desktop notification after each switch by
// velmira and each change the kernel or the desktop's daemons announce, for as long as it runs.
// For scripts and tests, --signals prints one line for each signal that velmira sends instead.
#include "companion/linux/companion.h"
#include "companion/linux/notify.h"
#include "platform/platform.h"
#include "shared/visible_text.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char kUsage[] = "usage: velmira-companion [--notify]\n";
constexpr char kTestUsage[] = "       velmira-companion --signals [--count N] [--timeout SECONDS] "
                              "[--hold-event] [--no-event]\n";
constexpr char kHelp[] =
    "Shows a desktop notification whenever the Wi-Fi or Bluetooth radios change, whoever\n"
    "changed them, until it is stopped. Every desktop session starts it; one runs per user.\n"
    "\n"
    "  --notify       the same; older autostart entries name it\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "Exit status: 2 when the command line is wrong or it cannot start.\n"
    "Options for scripts and tests (--signals): TESTS in velmira-companion(1).\n";
constexpr char kVersionLine[] = "velmira-companion " VELMIRA_VERSION "\n";

/// Writes `text` to standard output; returns the exit status: 1 when it could not be written.
int Print(const char *text) {
  std::fputs(text, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "velmira-companion: cannot write standard output: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

int Fail(const std::string &message) {
  std::fprintf(stderr, "velmira-companion: %s\n", shared::VisibleText(message).c_str());
  return 2;
}

/// `text` as a whole number from `low` to `high`, or false.
bool Number(const char *text, long low, long high, long *value) {
  char *end = nullptr;
  errno = 0;
  *value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && *value >= low && *value <= high;
}

// The sockets to remove when a signal ends the program: a companion stopped by kill or
// Ctrl+C takes its names along, as one that ends by itself does.
// Copies, which outlive the objects: a signal may come while the process ends.
companion::BoundName g_sockets[2] = {};

void RemoveSocketsAndExit(int signal) {
  for (const companion::BoundName &name : g_sockets)
    companion::RemoveBoundName(name);
  _exit(128 + signal);
}

void SayReady() {
  std::puts("ready");
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  companion::ResetMode mode = companion::ResetMode::Automatic;
  bool withEvent = true;
  bool notify = false;      // --notify given
  bool signals = false;     // --signals, or an option that only it takes
  long count = 1;           // signals to wait for; 0: for ever
  long timeoutSeconds = -1; // for each wait; none: for ever
  for (int i = 1; i < argc; ++i) {
    const char *value = i + 1 < argc ? argv[i + 1] : "";
    bool usable = true;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return Print(kHelp);
    } else if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      return Print(kVersionLine);
    } else if (std::strcmp(argv[i], "--notify") == 0) {
      notify = true;
    } else if (std::strcmp(argv[i], "--signals") == 0) {
      signals = true;
    } else if (std::strcmp(argv[i], "--hold-event") == 0) {
      mode = companion::ResetMode::Manual;
      signals = true;
    } else if (std::strcmp(argv[i], "--no-event") == 0) {
      withEvent = false;
      signals = true;
    } else if (std::strcmp(argv[i], "--count") == 0) {
      usable = Number(value, 0, LONG_MAX, &count);
      signals = true;
      ++i;
    } else if (std::strcmp(argv[i], "--timeout") == 0) {
      usable = Number(value, 0, INT_MAX / 1000, &timeoutSeconds);
      signals = true;
      ++i;
    } else {
      usable = false;
    }
    if (!usable || (notify && signals)) {
      std::fputs(kUsage, stderr);
      std::fputs(kTestUsage, stderr);
      return 2;
    }
  }
  notify = !signals;
  if (notify && !companion::kDesktopNotifications)
    return Fail("built without desktop notifications (they need libsystemd); --signals prints "
                "velmira's signals instead");

  std::string error;
  if (!platform::InitializeFramework(argv[0], &error))
    return Fail(error);
  bool running = false;
  auto window = companion::CompanionWindow::Register(&error, &running);
  if (!window)
    return Fail(running ? "another velmira-companion is already running for this user" : error);
  std::unique_ptr<companion::NotifyEvent> event;
  if (withEvent && !(event = companion::NotifyEvent::Create(mode, &error)))
    return Fail(error);
  g_sockets[0] = window->name();
  if (event)
    g_sockets[1] = event->name();
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    std::signal(signal, RemoveSocketsAndExit);
  if (notify)
    return companion::NotifyForEver(*event, SayReady);
  SayReady();
  if (!event) {
    // Present without an event: stay until standard input closes.
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  const int timeoutMs = timeoutSeconds < 0 ? -1 : static_cast<int>(timeoutSeconds * 1000);
  for (long seen = 0; count == 0 || seen < count; ++seen) {
    if (!event->Wait(timeoutMs)) {
      std::puts("timeout");
      return 1;
    }
    std::puts("signalled");
    std::fflush(stdout);
  }
  return 0;
}
