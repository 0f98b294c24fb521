#include "companion/linux/notify.h"
#include "companion/change_rules.h"
#include "companion/linux/daemon_watch.h"
#include "companion/linux/desktop_notification.h"
#include "companion/linux/rfkill_watch.h"
#include "companion/radio_report.h"
#include "platform/platform.h"
#include "talv/rfkill/rfkill_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <utility>

namespace companion {

const bool kDesktopNotifications = true;

namespace {

/// Ends the line that says why the kernel's events cannot be read.
constexpr char kVelmiraAlone[] = "; only velmira's own switches will be shown";
/// Ends the line that says why the desktop daemons' signals cannot be heard.
constexpr char kKernelAlone[] =
    "; NetworkManager's and BlueZ's own switches will be shown only where rfkill follows them";

/// The kernel's rfkill events, or null, having said why, when they cannot be read.
std::unique_ptr<RfkillWatch> WatchKernel() {
  std::string error;
  auto watch = RfkillWatch::Open(rfkill::DevicePath(), &error);
  if (!watch)
    platform::WriteErrorLine(error + kVelmiraAlone);
  return watch;
}

/// The desktop daemons' own switches, or null: where there is no system bus, silently; where it
/// cannot be used, having said why.
std::unique_ptr<DaemonWatch> WatchDaemons() {
  std::string error;
  auto watch = DaemonWatch::Open(&error);
  if (!watch && !error.empty())
    platform::WriteErrorLine(error + kKernelAlone);
  return watch;
}

/// Shows the radios when the rules say so (companion/change_rules.h). A notification that still
/// waits to be sent is replaced, unseen: the change is told from the state before it.
void ShowChange(const PendingChange &change, DesktopNotifier &notifier, Shown &shown) {
  if (!TakeForShowing(change, ReadRadios(true), NowMs(), shown, notifier.Waiting()))
    return;
  const RadioNotification words = DescribeShown(shown);
  notifier.Show({words.summary, words.body, words.icon, words.category});
}

/// Takes in what `source` (the kernel's rfkill watch or the daemons' watch) has brought: a
/// change starts or extends the settle window; a source that has ended is dropped, saying so.
template <typename Watch>
void TakeIn(std::unique_ptr<Watch> &source, PendingChange &change, const char *ending) {
  std::string error;
  switch (source->Drain(&error)) {
  case Watch::Read::Changed:
    change.Event(NowMs());
    break;
  case Watch::Read::Ended:
    platform::WriteErrorLine(error + ending);
    source.reset();
    break;
  case Watch::Read::Unchanged:
    break;
  }
}

/// Waits for velmira's signals and the kernel's events for ever and shows the radios after each
/// change. The bus is served in the same loop, so neither a slow notification service nor a
/// missing one delays a change.
int NotifyLoop(NotifyEvent &event, std::unique_ptr<RfkillWatch> kernel,
               std::unique_ptr<DaemonWatch> daemons, Shown shown) {
  DesktopNotifier notifier;
  PendingChange change;
  for (;;) {
    int timeoutMs = notifier.TimeoutMs();
    if (const std::int64_t due = change.DueMs(); due >= 0) {
      const std::int64_t wait = std::max<std::int64_t>(0, due - NowMs());
      timeoutMs = static_cast<int>(timeoutMs < 0 ? wait : std::min<std::int64_t>(timeoutMs, wait));
    }
    pollfd ready[4] = {
        {event.descriptor(), POLLIN, 0},
        {kernel ? kernel->descriptor() : -1, POLLIN, 0},
        {notifier.Descriptor(), notifier.Events(), 0},
        {daemons ? daemons->descriptor() : -1, daemons ? daemons->events() : short{0}, 0}};
    if (poll(ready, 4, timeoutMs) < 0 && errno != EINTR) {
      platform::WriteErrorLine(std::string("cannot wait for velmira: ") + std::strerror(errno));
      return 2;
    }
    notifier.Process();
    if ((ready[0].revents & POLLIN) != 0) {
      event.Reset();
      change.signalled = true;
    }
    // The kernel's events for velmira's switch came before its signal: they are taken with it,
    // and so are the daemons' signals that have come.
    if (kernel && (ready[1].revents != 0 || change.signalled))
      TakeIn(kernel, change, kVelmiraAlone);
    if (daemons && (ready[3].revents != 0 || change.signalled))
      TakeIn(daemons, change, kKernelAlone);
    if (change.pending() && change.DueMs() <= NowMs()) {
      ShowChange(change, notifier, shown);
      change = {};
    }
  }
}

} // namespace

int NotifyForEver(NotifyEvent &event, void (*ready)()) {
  // Every change after "ready" is seen and compared with the state before it, on every machine:
  // without a kernel or daemon watch too, so that the first switch's notification says what it
  // changed.
  std::unique_ptr<RfkillWatch> kernel = WatchKernel();
  std::unique_ptr<DaemonWatch> daemons = WatchDaemons();
  Shown shown;
  shown.radios = ReadRadios(false);
  ready();
  return NotifyLoop(event, std::move(kernel), std::move(daemons), std::move(shown));
}

} // namespace companion
