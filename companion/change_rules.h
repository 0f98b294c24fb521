// When a companion shows the radios: the rules that turn velmira's signals and the system's own
// radio events into one notification per change. Both companions, on Linux and on Windows,
// follow them; only how the events arrive differs.
#pragma once

#include "companion/radio_report.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace companion {

/// The system's events that come closer together than this are one change (a switch that
/// changes several radios, a flapping switch)...
inline constexpr std::int64_t kQuietMs = 30;
/// ...but a change is shown at most this long after its first event, however long they go on.
inline constexpr std::int64_t kLongestWaitMs = 80;
/// velmira's signal for a state that the system's events have just shown is the same change.
inline constexpr std::int64_t kSameChangeMs = 1000;

/// A steady clock in milliseconds.
std::int64_t NowMs();

/// A change seen and not yet shown.
struct PendingChange {
  bool signalled = false;    // velmira has signalled
  std::int64_t firstMs = -1; // the system's first and last events, or -1
  std::int64_t lastMs = -1;

  bool pending() const { return signalled || firstMs >= 0; }
  void Event(std::int64_t now) {
    if (firstMs < 0)
      firstMs = now;
    lastMs = now;
  }
  /// When to show it: at once after velmira's signal, which comes after its whole switch;
  /// once the system's events have gone quiet otherwise. -1: nothing pending.
  std::int64_t DueMs() const {
    if (signalled)
      return 0;
    return firstMs < 0 ? -1 : std::min(lastMs + kQuietMs, firstMs + kLongestWaitMs);
  }
};

/// What was shown last.
struct Shown {
  std::optional<RadioState> radios; // none: nothing known yet
  std::optional<RadioState> before; // what its notification says the change was from
  std::int64_t atMs = 0;
  bool bySystem = false;
};

/// Whether `radios`, read at `now` for `change`, are to be shown; when they are, `shown` takes
/// them. A change that leaves what velmira /get reports as it was shown is not shown, unless
/// velmira signalled: its switch is shown even when it changed nothing, as velmira's answer. But
/// its signal for the state that the system's events for its writes have just shown is that same
/// change, and one signal at most belongs to it. `replacing`: the notification shown last has
/// not reached anybody yet and this one takes its place, so its change is from the state before.
bool TakeForShowing(const PendingChange &change, RadioState radios, std::int64_t now, Shown &shown,
                    bool replacing = false);

/// The notification for what `shown` took last: its state, and the change from the one before.
RadioNotification DescribeShown(const Shown &shown);

} // namespace companion
