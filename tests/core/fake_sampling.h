#pragma once

// Stand-ins for the sampling pass and the one-second pause that tests steer from their own
// thread while real sampling threads run.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/sampler.h"

namespace korvane::testing {

// Generous bound for waits on other threads: only a broken build ever reaches it.
inline constexpr auto kWaitLimit = std::chrono::seconds(30);

// Returns one sample per call with ts = the call's number (1, 2, ...) and records which thread
// called. A held gate makes the next calls block inside run() until it is opened.
class ScriptedPass : public SamplingPass {
 public:
  std::optional<Sample> run() override;

  void hold_gate();
  // Holds the gate once `count` calls have returned, so call count + 1 blocks.
  void hold_gate_after(std::size_t count);
  void open_gate();
  // Waits until `count` calls have entered run(); false at the limit.
  bool wait_for_calls(std::size_t count);

  std::size_t calls() const;
  // The calling thread of call `number` (1, 2, ...) as a number that is never reused: 1 for the
  // first thread that called, 2 for the next, and so on.
  std::size_t thread_of_call(std::uint64_t number) const;
  // How many calls overlapped another call in progress.
  std::size_t overlaps() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool gate_held_ = false;                   // guarded by mutex_
  std::size_t hold_after_ = SIZE_MAX;        // guarded by mutex_
  std::size_t calls_ = 0;                    // guarded by mutex_
  std::size_t in_progress_ = 0;              // guarded by mutex_
  std::size_t overlaps_ = 0;                 // guarded by mutex_
  std::vector<std::size_t> thread_numbers_;  // guarded by mutex_
  std::size_t threads_seen_ = 0;             // guarded by mutex_
};

// Counts the ends of the threads that paused at least once, which a test cannot otherwise see:
// the sampler's threads are detached. Shared with each such thread, so it outlives the pause.
struct ThreadEnds {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t ended = 0;  // guarded by mutex
};

// A pause that lasts until the test advances its clock by one tick. Once opened it no longer
// blocks, which lets leftover threads end after a test.
class SteppedPause : public Pause {
 public:
  void sleep_one_second() override;
  // Waits until `count` of the threads that paused here have ended; false at the limit.
  bool wait_for_thread_ends(std::size_t count);

  void advance();
  void open();
  // Waits until sleep_one_second has been entered `count` times in all; false at the limit.
  bool wait_for_sleeps(std::size_t count);
  std::size_t sleeps() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t tick_ = 0;  // guarded by mutex_
  std::size_t sleeps_ = 0;  // guarded by mutex_
  bool open_ = false;       // guarded by mutex_
  const std::shared_ptr<ThreadEnds> ends_ = std::make_shared<ThreadEnds>();
};

}  // namespace korvane::testing
