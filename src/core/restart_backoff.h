#pragma once

// How long a shell waits before it brings back a web view whose process died: at once the first
// time, then 1 s, 2 s, 4 s ... up to a minute while the deaths keep coming, so a page that
// crashes as soon as it loads does not spin. A web view that then runs for a minute without
// dying starts over at once.
//
// Threads: one owner, no locking.

#include <cstdint>

namespace korvane {

inline constexpr int kRestartDelayMaxMs = 60'000;
// How long a restarted web view must run before its next death counts as a first one.
inline constexpr std::uint64_t kRestartCalmMs = 60'000;

class RestartBackoff {
 public:
  // A death at now_ms (any steady clock); answers the delay before the restart.
  int delay_after_failure(std::uint64_t now_ms);

 private:
  int failures_in_a_row_ = 0;
  std::uint64_t restarted_at_ms_ = 0;  // when the last restart was due
};

}  // namespace korvane
