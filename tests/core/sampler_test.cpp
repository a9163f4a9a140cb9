#include "core/sampler.h"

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

class SamplerTest : public ::testing::Test {
 protected:
  ~SamplerTest() override {
    sampler_.stop_tracking();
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
  Sampler sampler_{pass_, pause_};
};

TEST_F(SamplerTest, StartMakesTheFirstPassAtOnceThenOnePerPause) {
  sampler_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));
  EXPECT_EQ(pass_->calls(), 1u);
  EXPECT_TRUE(sampler_.running());

  step();
  step();
  EXPECT_EQ(pass_->calls(), 3u);
  EXPECT_EQ(timestamps(sampler_.drain_samples()), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(SamplerTest, DrainWhileOnEmptiesTheBufferAndSamplingGoesOn) {
  sampler_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));
  EXPECT_EQ(timestamps(sampler_.drain_samples()), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(sampler_.drain_samples().empty());
  step();
  EXPECT_EQ(timestamps(sampler_.drain_samples()), std::vector<std::uint64_t>{2});
}

TEST_F(SamplerTest, SecondStartKeepsOneLoop) {
  sampler_.start_tracking();
  sampler_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));
  for (int i = 0; i < 5; ++i) step();
  sampler_.start_tracking();
  step();

  EXPECT_EQ(pass_->calls(), 7u);
  EXPECT_EQ(pause_->sleeps(), 7u);
  for (std::uint64_t call = 2; call <= 7; ++call) {
    EXPECT_EQ(pass_->thread_of_call(call), pass_->thread_of_call(1));
  }
  EXPECT_EQ(sampler_.drain_samples().size(), 7u);
}

TEST_F(SamplerTest, StopEmptiesTheBufferAndEndsSampling) {
  sampler_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));
  step();
  sampler_.stop_tracking();
  EXPECT_FALSE(sampler_.running());
  EXPECT_TRUE(sampler_.drain_samples().empty());

  // The thread wakes, sees tracking off and ends without another pass. A new run, whose
  // thread makes one pass and then pauses, tells the old thread's passes apart.
  pause_->advance();
  sampler_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_thread_ends(1)) << "the first run's thread did not end";
  ASSERT_TRUE(pause_->wait_for_sleeps(3));
  // Thread ids are reused once a thread has ended, so runs are told apart by numbers that are not.
  ASSERT_EQ(pass_->calls(), 3u);
  EXPECT_EQ(pass_->thread_of_call(1), pass_->thread_of_call(2));
  EXPECT_NE(pass_->thread_of_call(3), pass_->thread_of_call(1));
}

TEST_F(SamplerTest, StopWhileOffReturnsAndLeavesTheBufferEmpty) {
  sampler_.stop_tracking();
  sampler_.stop_tracking();
  EXPECT_FALSE(sampler_.running());
  EXPECT_TRUE(sampler_.drain_samples().empty());
  EXPECT_EQ(pass_->calls(), 0u);
}

TEST_F(SamplerTest, StopThenStartWithinOneSecondLeavesOneLoopAndNoOldSample) {
  sampler_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));  // the first run's thread now pauses

  sampler_.stop_tracking();
  sampler_.start_tracking();
  ASSERT_TRUE(pause_->wait_for_sleeps(2));  // the new run's first pass is done
  EXPECT_EQ(timestamps(sampler_.drain_samples()), std::vector<std::uint64_t>{2});

  for (int i = 0; i < 5; ++i) step();
  ASSERT_EQ(pass_->calls(), 7u) << "the first run's thread went on sampling";
  for (std::uint64_t call = 3; call <= 7; ++call) {
    EXPECT_EQ(pass_->thread_of_call(call), pass_->thread_of_call(2));
  }
  EXPECT_NE(pass_->thread_of_call(1), pass_->thread_of_call(2));
  EXPECT_EQ(timestamps(sampler_.drain_samples()), (std::vector<std::uint64_t>{3, 4, 5, 6, 7}));
}

TEST_F(SamplerTest, PassUnderWayDuringStopDoesNotAppendAfterwards) {
  pass_->hold_gate();
  sampler_.start_tracking();
  ASSERT_TRUE(pass_->wait_for_calls(1));  // the pass is now under way

  sampler_.stop_tracking();  // must not wait for the pass
  pass_->open_gate();
  ASSERT_TRUE(pause_->wait_for_sleeps(1));  // the pass has ended and its sample was handled
  EXPECT_TRUE(sampler_.drain_samples().empty());
}

TEST_F(SamplerTest, PassUnderWayDuringStopAndStartNeitherAppendsNorOverlapsTheNewRun) {
  pass_->hold_gate();
  sampler_.start_tracking();
  ASSERT_TRUE(pass_->wait_for_calls(1));

  sampler_.stop_tracking();
  sampler_.start_tracking();
  // The new run's thread must wait for the held pass. Nothing signals that it is waiting, so
  // give it a moment in which a faulty sampler would start a second pass; a correct one passes
  // however long the moment lasts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pass_->open_gate();
  ASSERT_TRUE(pause_->wait_for_sleeps(2));  // old pass handled, new run's first pass done
  step(1);
  EXPECT_EQ(timestamps(sampler_.drain_samples()), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(pass_->overlaps(), 0u);
  EXPECT_EQ(pass_->calls(), 3u);
}

TEST_F(SamplerTest, TwoHoursWithoutADrainKeepTheMostRecentHour) {
  pause_->open();  // free-running: no waiting between passes
  pass_->hold_gate_after(7200);
  sampler_.start_tracking();
  ASSERT_TRUE(pass_->wait_for_calls(7201));  // 7200 samples appended, the next pass held

  const auto samples = sampler_.drain_samples();
  ASSERT_EQ(samples.size(), Sampler::kCapacity);
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i].ts, 3601 + i);
  EXPECT_TRUE(sampler_.drain_samples().empty());
}

// Many quick stop-and-start cycles with passes running back to back, so a thread of an earlier
// run is often between its pass and its append, or between two passes, when the stop comes.
// Under ThreadSanitizer this is also the data-race check of the sampler.
TEST_F(SamplerTest, QuickStopAndStartCyclesNeverMixRuns) {
  pause_->open();
  std::size_t newest_thread = 0;
  for (int cycle = 0; cycle < 100; ++cycle) {
    sampler_.stop_tracking();
    sampler_.start_tracking();
    ASSERT_TRUE(pass_->wait_for_calls(pass_->calls() + 3));

    const auto samples = sampler_.drain_samples();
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

// The shell calls commands on one thread, but nothing in the sampler relies on that: a start
// and a stop racing each other end either off, or on with a loop that samples.
TEST_F(SamplerTest, StartAndStopFromTwoThreadsLeaveAConsistentState) {
  pause_->open();
  for (int round = 0; round < 200; ++round) {
    std::thread starter([this] { sampler_.start_tracking(); });
    std::thread stopper([this] { sampler_.stop_tracking(); });
    starter.join();
    stopper.join();
    if (!sampler_.running()) continue;
    ASSERT_TRUE(pass_->wait_for_calls(pass_->calls() + 2)) << "on, but no loop, round " << round;
    sampler_.stop_tracking();
  }
  EXPECT_EQ(pass_->overlaps(), 0u);
}

TEST(SamplerLifetime, ThreadOutlivesTheSamplerSafely) {
  auto pass = std::make_shared<ScriptedPass>();
  auto pause = std::make_shared<SteppedPause>();
  {
    Sampler sampler(pass, pause);
    sampler.start_tracking();
    ASSERT_TRUE(pause->wait_for_sleeps(1));
  }
  // The detached thread wakes after the sampler is gone and ends without another pass.
  pause->open();
  pause->advance();
  ASSERT_TRUE(pause->wait_for_thread_ends(1)) << "the thread did not end";
  EXPECT_EQ(pass->calls(), 1u);
}

}  // namespace
}  // namespace korvane
