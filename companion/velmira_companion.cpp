// velmira-companion: the companion program. It registers as the companion, creates the
// notification event and prints one line for each signal that velmira sends; with --notify it
// shows the radios' state as a desktop notification instead, after each switch by velmira and
// each change the kernel announces, for as long as it runs.
#include "companion/companion.h"
#include "companion/desktop_notification.h"
#include "companion/radio_report.h"
#include "companion/rfkill_watch.h"
#include "platform/platform.h"
#include "shared/visible_text.h"
#include "talv/rfkill/rfkill_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kUsage[] = "usage: velmira-companion [--notify] [--manual] [--no-event] "
                          "[--count N] [--timeout SECONDS]\n";
/// Kernel events that come closer together than this are one change (a switch that blocks
/// several devices, a flapping switch)...
constexpr std::int64_t kQuietMs = 30;
/// ...but a change is shown at most this long after its first event, however long they go on.
constexpr std::int64_t kLongestWaitMs = 80;
/// velmira's signal for a state that the kernel's events have just shown is the same change.
constexpr std::int64_t kSameChangeMs = 1000;
/// Ends the line that says why the kernel's events cannot be read.
constexpr char kVelmiraAlone[] = "; only velmira's own switches will be shown";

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

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// The kernel's rfkill events, or null, having said why, when they cannot be read.
std::unique_ptr<companion::RfkillWatch> WatchKernel() {
  std::string error;
  auto watch = companion::RfkillWatch::Open(rfkill::DevicePath(), &error);
  if (!watch)
    platform::WriteErrorLine(error + kVelmiraAlone);
  return watch;
}

/// A change seen and not yet shown.
struct PendingChange {
  bool signalled = false;    // velmira has signalled
  std::int64_t firstMs = -1; // the kernel's first and last events, or -1
  std::int64_t lastMs = -1;

  bool pending() const { return signalled || firstMs >= 0; }
  void Event(std::int64_t now) {
    if (firstMs < 0)
      firstMs = now;
    lastMs = now;
  }
  /// When to show it: at once after velmira's signal, which comes after its whole switch;
  /// once the kernel's events have gone quiet otherwise. -1: nothing pending.
  std::int64_t DueMs() const {
    if (signalled)
      return 0;
    return firstMs < 0 ? -1 : std::min(lastMs + kQuietMs, firstMs + kLongestWaitMs);
  }
};

/// What was shown last.
struct Shown {
  companion::RadioReport report{};
  std::int64_t atMs = 0;
  bool byKernel = false;
};

/// Shows the radios if `change` changed what velmira /get reports, or if velmira signalled. A
/// velmira switch that changes nothing is still shown, as velmira's answer; but its signal for
/// the state that the kernel's events for its writes have just shown is that same change.
void ShowChange(const PendingChange &change, companion::DesktopNotifier &notifier, Shown &shown) {
  companion::RadioReport report = companion::ReadRadioReport(true);
  const std::int64_t now = NowMs();
  if (report.summary == shown.report.summary && report.body == shown.report.body) {
    if (!change.signalled)
      return;
    if (shown.byKernel && now - shown.atMs < kSameChangeMs) {
      shown.byKernel = false; // one signal at most belongs to it
      return;
    }
  }
  notifier.Show({report.summary, report.body, report.icon, report.category});
  shown = {std::move(report), now, !change.signalled};
}

/// Waits for velmira's signals and the kernel's events for ever and shows the radios after each
/// change. The bus is served in the same loop, so neither a slow notification service nor a
/// missing one delays a change.
int NotifyForEver(companion::NotifyEvent &event, std::unique_ptr<companion::RfkillWatch> kernel,
                  Shown shown) {
  companion::DesktopNotifier notifier;
  PendingChange change;
  for (;;) {
    int timeoutMs = notifier.TimeoutMs();
    if (const std::int64_t due = change.DueMs(); due >= 0) {
      const std::int64_t wait = std::max<std::int64_t>(0, due - NowMs());
      timeoutMs = static_cast<int>(timeoutMs < 0 ? wait : std::min<std::int64_t>(timeoutMs, wait));
    }
    pollfd ready[3] = {{event.descriptor(), POLLIN, 0},
                       {kernel ? kernel->descriptor() : -1, POLLIN, 0},
                       {notifier.Descriptor(), notifier.Events(), 0}};
    if (poll(ready, 3, timeoutMs) < 0 && errno != EINTR)
      return Fail(std::string("cannot wait for velmira: ") + std::strerror(errno));
    notifier.Process();
    if ((ready[0].revents & POLLIN) != 0) {
      event.Reset();
      change.signalled = true;
    }
    // The kernel's events for velmira's switch came before its signal: they are taken with it.
    if (kernel && (ready[1].revents != 0 || change.signalled)) {
      std::string error;
      switch (kernel->Drain(&error)) {
      case companion::RfkillWatch::Read::Changed:
        change.Event(NowMs());
        break;
      case companion::RfkillWatch::Read::Ended:
        platform::WriteErrorLine(error + kVelmiraAlone);
        kernel.reset();
        break;
      case companion::RfkillWatch::Read::Unchanged:
        break;
      }
    }
    if (change.pending() && change.DueMs() <= NowMs()) {
      ShowChange(change, notifier, shown);
      change = {};
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  companion::ResetMode mode = companion::ResetMode::Automatic;
  bool withEvent = true;
  bool notify = false;
  long count = 1;           // signals to wait for; 0: for ever
  long timeoutSeconds = -1; // for each wait; none: for ever
  for (int i = 1; i < argc; ++i) {
    const char *value = i + 1 < argc ? argv[i + 1] : "";
    bool usable = true;
    if (std::strcmp(argv[i], "--notify") == 0) {
      notify = true;
    } else if (std::strcmp(argv[i], "--manual") == 0) {
      mode = companion::ResetMode::Manual;
    } else if (std::strcmp(argv[i], "--no-event") == 0) {
      withEvent = false;
    } else if (std::strcmp(argv[i], "--count") == 0) {
      usable = Number(value, 0, LONG_MAX, &count);
      ++i;
    } else if (std::strcmp(argv[i], "--timeout") == 0) {
      usable = Number(value, 0, INT_MAX / 1000, &timeoutSeconds);
      ++i;
    } else {
      usable = false;
    }
    if (!usable || (notify && !withEvent)) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  std::string error;
  if (!platform::InitializeFramework(argv[0], &error))
    return Fail(error);
  auto window = companion::CompanionWindow::Register(&error);
  if (!window)
    return Fail(error);
  std::unique_ptr<companion::NotifyEvent> event;
  if (withEvent && !(event = companion::NotifyEvent::Create(mode, &error)))
    return Fail(error);
  g_sockets[0] = window->name();
  if (event)
    g_sockets[1] = event->name();
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    std::signal(signal, RemoveSocketsAndExit);
  // Every change after "ready" is seen; the kernel's are compared with the state before it.
  std::unique_ptr<companion::RfkillWatch> kernel = notify ? WatchKernel() : nullptr;
  Shown shown;
  if (kernel)
    shown.report = companion::ReadRadioReport(false);
  std::puts("ready");
  std::fflush(stdout);

  if (notify)
    return NotifyForEver(*event, std::move(kernel), std::move(shown));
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
