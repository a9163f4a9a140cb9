#pragma once

#include <chrono>
#include <cstdint>

namespace korvane {

// The server's notion of now, in milliseconds since the Unix epoch. Every time the backend
// hands out or compares comes from here, so one shift moves them all together.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() const = 0;
};

// The system clock, shifted by a fixed skew (a fault the companion has to cope with).
class SystemClock final : public Clock {
 public:
  explicit SystemClock(std::int64_t skew_ms = 0) : skew_ms_(skew_ms) {}
  std::int64_t now_ms() const override {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() + skew_ms_;
  }

 private:
  std::int64_t skew_ms_;
};

}  // namespace korvane
