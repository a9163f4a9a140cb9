#pragma once

// What a Wayland desktop tells about input, cached from the desktop's own events so that a
// sampling pass never waits on a round trip.

#include <cstdint>
#include <optional>

namespace korvane {

// The threshold every idle route watches at: the desktops tell only when a threshold passes and
// when input resumes, never the idle time itself, so below it the user counts as active.
constexpr std::uint64_t kIdleThresholdMs = 1000;

// Seconds without keyboard or pointer input, derived from the desktop's idle notifications.
// now_ms is wall-clock ms since the Unix epoch (the sampling pass's own clock reading).
// Called from the sampling thread; nullopt when the source cannot tell.
class IdleSource {
 public:
  virtual ~IdleSource() = default;
  virtual std::optional<double> idle_seconds(std::uint64_t now_ms) const = 0;
};

}  // namespace korvane
