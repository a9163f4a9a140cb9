#include "core/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "fake_sampling.h"

namespace korvane {
namespace {

using testing::ScriptedPass;
using testing::SteppedPause;

std::vector<std::uint64_t> timestamps(const std::vector<Sample>& samples) {
  std::vector<std::uint64_t> out;
  for (const Sample& sample : samples) out.push_back(sample.ts);
  return out;
}

class TrackerTest : public ::testing::Test {
 protected:
  ~TrackerTest() override {
    tracker_.stop_tracking();
    // Let threads still waiting in a pause see that their run is over and end.
    pause_->open();
    pass_->open_gate();
  }

  // Advances the pause by one tick and waits until `loops` sampling loops have come back to it.
  void step(std::size_t loops = 1) {
    const std::size_t before = pause_->sleeps();
    pause_->advance();
    ASSERT_TRUE(pause_->wait_for_sleeps(before + loops));
  }

  std::shared_ptr<ScriptedPass> pass_ = std::make_shared<ScriptedPass>();
  std::shared_ptr<SteppedPause> pause_ = std::make_shared<SteppedPause>();
  Tracker tracker_{pass_, pause_};
};

TEST_F(TrackerTest, StartMakesTheFirstPassAtOnceThenOnePerPause) {
  tracker_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));
  EXPECT_EQ(pass_->calls(), 1u);
  EXPECT_TRUE(tracker_.running());

  step();
  step();
  EXPECT_EQ(pass_->calls(), 3u);
  EXPECT_EQ(timestamps(tracker_.drain_samples()), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(TrackerTest, DrainWhileOnEmptiesTheBufferAndSamplingGoesOn) {
  tracker_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));
  EXPECT_EQ(timestamps(tracker_.drain_samples()), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(tracker_.drain_samples().empty());
  step();
  EXPECT_EQ(timestamps(tracker_.drain_samples()), std::vector<std::uint64_t>{2});
}

TEST_F(TrackerTest, SecondStartKeepsOneLoop) {
  tracker_.start_tracking();
  tracker_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));
  for (int i = 0; i < 5; ++i) step();
  tracker_.start_tracking();
  step();

  EXPECT_EQ(pass_->calls(), 7u);
  EXPECT_EQ(pause_->sleeps(), 7u);
  for (std::uint64_t call = 2; call <= 7; ++call) {
    EXPECT_EQ(pass_->thread_of_call(call), pass_->thread_of_call(1));
  }
  EXPECT_EQ(tracker_.drain_samples().size(), 7u);
}

TEST_F(TrackerTest, StopEmptiesTheBufferAndEndsSampling) {
  tracker_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));
  step();
  tracker_.stop_tracking();
  EXPECT_FALSE(tracker_.running());
  EXPECT_TRUE(tracker_.drain_samples().empty());

  // The thread wakes, sees tracking off and ends without another pass. A new run, whose
  // thread makes one pass and then pauses, tells the old thread's passes apart.
  pause_->advance();
  tracker_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(3));
  // Thread ids are reused once a thread has ended, so runs are told apart by numbers that are not.
  ASSERT_EQ(pass_->calls(), 3u);
  EXPECT_EQ(pass_->thread_of_call(1), pass_->thread_of_call(2));
  EXPECT_NE(pass_->thread_of_call(3), pass_->thread_of_call(1));
}

TEST_F(TrackerTest, StopWhileOffReturnsAndLeavesTheBufferEmpty) {
  tracker_.stop_tracking();
  tracker_.stop_tracking();
  EXPECT_FALSE(tracker_.running());
  EXPECT_TRUE(tracker_.drain_samples().empty());
  EXPECT_EQ(pass_->calls(), 0u);
}

TEST_F(TrackerTest, StopThenStartWithinOneSecondLeavesOneLoopAndNoOldSample) {
  tracker_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));  // the first run's thread now pauses

  tracker_.stop_tracking();
  tracker_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(2));  // the new run's first pass is done
  EXPECT_EQ(timestamps(tracker_.drain_samples()), std::vector<std::uint64_t>{2});

  for (int i = 0; i < 5; ++i) step();
  ASSERT_EQ(pass_->calls(), 7u) << "the first run's thread went on sampling";
  for (std::uint64_t call = 3; call <= 7; ++call) {
    EXPECT_EQ(pass_->thread_of_call(call), pass_->thread_of_call(2));
  }
  EXPECT_NE(pass_->thread_of_call(1), pass_->thread_of_call(2));
  EXPECT_EQ(timestamps(tracker_.drain_samples()), (std::vector<std::uint64_t>{3, 4, 5, 6, 7}));
}

TEST_F(TrackerTest, PassUnderWayDuringStopDoesNotAppendAfterwards) {
  pass_->hold_gate();
  tracker_.start_tracking();
  ASSERT_TRUE(pass_->wait_for_calls(1));  // the pass is now under way

  tracker_.stop_tracking();  // must not wait for the pass
  pass_->open_gate();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));  // the pass has ended and its sample was handled
  EXPECT_TRUE(tracker_.drain_samples().empty());
}

TEST_F(TrackerTest, PassUnderWayDuringStopAndStartNeitherAppendsNorOverlapsTheNewRun) {
  pass_->hold_gate();
  tracker_.start_tracking();
  ASSERT_TRUE(pass_->wait_for_calls(1));

  tracker_.stop_tracking();
  tracker_.start_tracking();
  // The new run's thread must wait for the held pass. Nothing signals that it is waiting, so
  // give it a moment in which a faulty tracker would start a second pass; a correct one passes
  // however long the moment lasts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pass_->open_gate();
  ASSERT_TRUE(pause_->wait_for_sleeps(2));  // old pass handled, new run's first pass done
  step(1);
  EXPECT_EQ(timestamps(tracker_.drain_samples()), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(pass_->overlaps(), 0u);
  EXPECT_EQ(pass_->calls(), 3u);
}

TEST_F(TrackerTest, TwoHoursWithoutADrainKeepTheMostRecentHour) {
  pause_->open();  // free-running: no waiting between passes
  pass_->hold_gate_after(7200);
  tracker_.start_tracking();
  ASSERT_TRUE(pass_->wait_for_calls(7201));  // 7200 samples appended, the next pass held

  const auto samples = tracker_.drain_samples();
  ASSERT_EQ(samples.size(), Tracker::kCapacity);
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i].ts, 3601 + i);
  EXPECT_TRUE(tracker_.drain_samples().empty());
}

// Many quick stop-and-start cycles with passes running back to back, so a thread of an earlier
// run is often between its pass and its append, or between two passes, when the stop comes.
// Under ThreadSanitizer this is also the data-race check of the tracker.
TEST_F(TrackerTest, QuickStopAndStartCyclesNeverMixRuns) {
  pause_->open();
  std::size_t newest_thread = 0;
  for (int cycle = 0; cycle < 100; ++cycle) {
    tracker_.stop_tracking();
    tracker_.start_tracking();
    ASSERT_TRUE(pass_->wait_for_calls(pass_->calls() + 3));

    const auto samples = tracker_.drain_samples();
    ASSERT_FALSE(samples.empty()) << "cycle " << cycle;
    const std::size_t thread = pass_->thread_of_call(samples.front().ts);
    EXPECT_GT(thread, newest_thread) << "cycle " << cycle << ": a sample from before the stop";
    for (const Sample& sample : samples) {
      ASSERT_EQ(pass_->thread_of_call(sample.ts), thread)
          << "cycle " << cycle << ": samples of two loops in one drain";
    }
    newest_thread = thread;
  }
  EXPECT_EQ(pass_->overlaps(), 0u);
}

// The shell calls commands on one thread, but nothing in the tracker relies on that: a start
// and a stop racing each other end either off, or on with a loop that samples.
TEST_F(TrackerTest, StartAndStopFromTwoThreadsLeaveAConsistentState) {
  pause_->open();
  for (int round = 0; round < 200; ++round) {
    std::thread starter([this] { tracker_.start_tracking(); });
    std::thread stopper([this] { tracker_.stop_tracking(); });
    starter.join();
    stopper.join();
    if (!tracker_.running()) continue;
    ASSERT_TRUE(pass_->wait_for_calls(pass_->calls() + 2)) << "on, but no loop, round " << round;
    tracker_.stop_tracking();
  }
  EXPECT_EQ(pass_->overlaps(), 0u);
}

TEST(TrackerLifetime, ThreadOutlivesTheTrackerSafely) {
  auto pass = std::make_shared<ScriptedPass>();
  auto pause = std::make_shared<SteppedPause>();
  {
    Tracker tracker(pass, pause);
    tracker.start_tracking();
    ASSERT_TRUE(pause->wait_for_sleeps(1));
  }
  // The detached thread wakes after the tracker is gone and ends without another pass.
  pause->open();
  pause->advance();
  EXPECT_EQ(pass->calls(), 1u);
}

}  // namespace
}  // namespace korvane
