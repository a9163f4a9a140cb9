#pragma once

#include <chrono>
#include <cstdint>

namespace korvane {

// Wall-clock ms since the Unix epoch; 0 before 1970. The sampling pass's clock, and the one the
// idle sources time their notifications by, so the two readings compare.
inline std::uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace korvane
