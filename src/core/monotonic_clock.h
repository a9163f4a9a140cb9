#pragma once

// Milliseconds of the steady clock, which no clock setting moves: what the site bridge and the
// companion's site reports time themselves by.

#include <chrono>
#include <cstdint>

namespace korvane {

inline std::uint64_t monotonic_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace korvane
