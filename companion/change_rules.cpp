/*
 * Implements the steady millisecond clock and the rules that decide what a companion shows.
 */
#include "companion/change_rules.h"

#include <chrono>
#include <utility>

namespace companion {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool TakeForShowing(const PendingChange &change, RadioState radios, std::int64_t now, Shown &shown,
                    bool replacing) {
  if (radios == shown.radios) {
    if (!change.signalled)
      return false;
    if (shown.bySystem && now - shown.atMs < kSameChangeMs) {
      shown.bySystem = false; // one signal at most belongs to it
      return false;
    }
  }
  // When replacing, the unshown notification's own before is kept, so a change from A to B that is
  // replaced by one from B to C reads as A to C.
  std::optional<RadioState> before = replacing ? shown.before : shown.radios;
  shown = {std::move(radios), std::move(before), now, !change.signalled};
  return true;
}

RadioNotification DescribeShown(const Shown &shown) {
  // With nothing known yet, a default RadioState is described, with no change.
  return DescribeRadios(shown.radios.value_or(RadioState{}),
                        shown.before ? &*shown.before : nullptr);
}

} // namespace companion
