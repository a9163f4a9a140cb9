#include "core/restart_backoff.h"

#include <algorithm>

namespace korvane {

int RestartBackoff::delay_after_failure(std::uint64_t now_ms) {
  const bool calm = failures_in_a_row_ == 0 || now_ms < restarted_at_ms_ ||
                    now_ms - restarted_at_ms_ >= kRestartCalmMs;
  failures_in_a_row_ = calm ? 1 : std::min(failures_in_a_row_ + 1, 32);
  int delay = 0;
  if (failures_in_a_row_ > 1) {
    const int doublings = std::min(failures_in_a_row_ - 2, 16);
    delay = std::min(1000 << doublings, kRestartDelayMaxMs);
  }
  restarted_at_ms_ = now_ms + static_cast<std::uint64_t>(delay);
  return delay;
}

}  // namespace korvane
