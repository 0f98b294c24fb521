#include "companion/change_rules.h"

#include <chrono>
#include <utility>

namespace companion {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool TakeForShowing(const PendingChange &change, RadioReport report, std::int64_t now,
                    Shown &shown) {
  if (report.summary == shown.report.summary && report.body == shown.report.body) {
    if (!change.signalled)
      return false;
    if (shown.bySystem && now - shown.atMs < kSameChangeMs) {
      shown.bySystem = false; // one signal at most belongs to it
      return false;
    }
  }
  shown = {std::move(report), now, !change.signalled};
  return true;
}

} // namespace companion
