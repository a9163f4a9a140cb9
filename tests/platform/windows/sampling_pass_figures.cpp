// Prints what one real sampling pass costs, with this program's console or desktop in front:
// mean and slowest of many passes. A figure to read, not a test; run it with
//   wine build/windows-cross/bin/sampling_pass_figures.exe

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/windows/windows_sampler.h"

int wmain() {
  using Clock = std::chrono::steady_clock;
  constexpr int kPasses = 2000;
  const auto pass = korvane::make_windows_sampling_pass();
  int samples = 0;
  double slowest_us = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kPasses; ++i) {
    const auto before = Clock::now();
    if (pass->run()) ++samples;
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
    slowest_us = std::max(slowest_us, us);
  }
  const double total_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  std::printf("sampling pass: %d passes, %d with a sample, mean %.1f us, slowest %.1f us\n",
              kPasses, samples, total_us / kPasses, slowest_us);
  return 0;
}
