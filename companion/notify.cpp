#include "companion/notify.h"
#include "companion/change_rules.h"
#include "companion/desktop_notification.h"
#include "companion/radio_report.h"
#include "companion/rfkill_watch.h"
#include "platform/platform.h"
#include "talv/rfkill/rfkill_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <utility>

namespace companion {

const bool kDesktopNotifications = true;

namespace {

/// Ends the line that says why the kernel's events cannot be read.
constexpr char kVelmiraAlone[] = "; only velmira's own switches will be shown";

/// The kernel's rfkill events, or null, having said why, when they cannot be read.
std::unique_ptr<RfkillWatch> WatchKernel() {
  std::string error;
  auto watch = RfkillWatch::Open(rfkill::DevicePath(), &error);
  if (!watch)
    platform::WriteErrorLine(error + kVelmiraAlone);
  return watch;
}

/// Shows the radios when the rules say so (companion/change_rules.h).
void ShowChange(const PendingChange &change, DesktopNotifier &notifier, Shown &shown) {
  if (!TakeForShowing(change, ReadRadioReport(true), NowMs(), shown))
    return;
  const RadioReport &report = shown.report;
  notifier.Show({report.summary, report.body, report.icon, report.category});
}

/// Waits for velmira's signals and the kernel's events for ever and shows the radios after each
/// change. The bus is served in the same loop, so neither a slow notification service nor a
/// missing one delays a change.
int NotifyLoop(NotifyEvent &event, std::unique_ptr<RfkillWatch> kernel, Shown shown) {
  DesktopNotifier notifier;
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
    if (poll(ready, 3, timeoutMs) < 0 && errno != EINTR) {
      platform::WriteErrorLine(std::string("cannot wait for velmira: ") + std::strerror(errno));
      return 2;
    }
    notifier.Process();
    if ((ready[0].revents & POLLIN) != 0) {
      event.Reset();
      change.signalled = true;
    }
    // The kernel's events for velmira's switch came before its signal: they are taken with it.
    if (kernel && (ready[1].revents != 0 || change.signalled)) {
      std::string error;
      switch (kernel->Drain(&error)) {
      case RfkillWatch::Read::Changed:
        change.Event(NowMs());
        break;
      case RfkillWatch::Read::Ended:
        platform::WriteErrorLine(error + kVelmiraAlone);
        kernel.reset();
        break;
      case RfkillWatch::Read::Unchanged:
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

int NotifyForEver(NotifyEvent &event, void (*ready)()) {
  // Every change after "ready" is seen; the kernel's are compared with the state before it.
  std::unique_ptr<RfkillWatch> kernel = WatchKernel();
  Shown shown;
  if (kernel)
    shown.report = ReadRadioReport(false);
  ready();
  return NotifyLoop(event, std::move(kernel), std::move(shown));
}

} // namespace companion
