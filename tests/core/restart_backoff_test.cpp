#include "core/restart_backoff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvane {
namespace {

TEST(RestartBackoff, WaitsLongerWhileDeathsKeepComingAndStartsOverAfterACalmMinute) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> deaths_ms;
    std::vector<int> delays_ms;
  };
  const Case cases[] = {
      {"a first death restarts at once", {5'000}, {0}},
      {"a page that dies as it loads",
       {0, 100, 1'200, 3'300, 7'400},
       {0, 1'000, 2'000, 4'000, 8'000}},
      // The calm minute counts from the restart, not from the death: a long wait is no calm.
      {"deaths a minute apart while the wait is long",
       {0, 10, 1'020, 3'030, 7'040, 15'050, 31'060, 63'070, 127'080, 187'090},
       {0, 1'000, 2'000, 4'000, 8'000, 16'000, 32'000, 60'000, 60'000, 60'000}},
      {"a minute of running starts over", {0, 10, 1'010 + kRestartCalmMs}, {0, 1'000, 0}},
      {"just short of the minute does not", {0, 10, 1'009 + kRestartCalmMs}, {0, 1'000, 2'000}},
      {"a clock that went back counts as calm", {50'000, 50'010, 10}, {0, 1'000, 0}},
  };
  for (const Case& c : cases) {
    RestartBackoff backoff;
    std::vector<int> delays;
    for (const std::uint64_t at : c.deaths_ms) delays.push_back(backoff.delay_after_failure(at));
    EXPECT_EQ(delays, c.delays_ms) << c.what;
  }
}

TEST(RestartBackoff, NeverWaitsMoreThanTheMaximum) {
  RestartBackoff backoff;
  std::uint64_t now = 0;
  for (int i = 0; i < 200; ++i) {
    const int delay = backoff.delay_after_failure(now);
    ASSERT_LE(delay, kRestartDelayMaxMs) << i;
    ASSERT_GE(delay, 0) << i;
    now += static_cast<std::uint64_t>(delay) + 1;
  }
}

}  // namespace
}  // namespace korvane
