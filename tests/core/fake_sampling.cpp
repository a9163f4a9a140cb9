#include "fake_sampling.h"

#include <algorithm>

namespace korvane::testing {

std::optional<Sample> ScriptedPass::run() {
  // A sampling thread only ever calls one pass, so a number per thread is enough.
  thread_local std::size_t thread_number = 0;
  std::unique_lock lock(mutex_);
  const std::size_t number = ++calls_;
  if (number > hold_after_) gate_held_ = true;
  if (thread_number == 0) thread_number = ++threads_seen_;
  if (in_progress_ > 0) ++overlaps_;
  ++in_progress_;
  thread_numbers_.push_back(thread_number);
  changed_.notify_all();
  changed_.wait(lock, [this] { return !gate_held_; });
  --in_progress_;
  Sample sample;
  sample.ts = number;
  sample.app_id = "code.exe";
  sample.app_name = "code";
  return sample;
}

void ScriptedPass::hold_gate() {
  std::lock_guard lock(mutex_);
  gate_held_ = true;
}

void ScriptedPass::hold_gate_after(std::size_t count) {
  std::lock_guard lock(mutex_);
  hold_after_ = count;
}

void ScriptedPass::open_gate() {
  std::lock_guard lock(mutex_);
  gate_held_ = false;
  hold_after_ = SIZE_MAX;
  changed_.notify_all();
}

bool ScriptedPass::wait_for_calls(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] { return calls_ >= count; });
}

std::size_t ScriptedPass::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t ScriptedPass::thread_of_call(std::uint64_t number) const {
  std::lock_guard lock(mutex_);
  return thread_numbers_.at(number - 1);
}

std::size_t ScriptedPass::overlaps() const {
  std::lock_guard lock(mutex_);
  return overlaps_;
}

namespace {

// One per thread: tells every pause the thread slept in, when the thread ends.
struct EndNotice {
  std::vector<std::shared_ptr<ThreadEnds>> watchers;

  EndNotice() = default;
  EndNotice(const EndNotice&) = delete;
  EndNotice& operator=(const EndNotice&) = delete;
  ~EndNotice() {
    for (const auto& watcher : watchers) {
      std::lock_guard lock(watcher->mutex);
      ++watcher->ended;
      watcher->changed.notify_all();
    }
  }

  void watch(const std::shared_ptr<ThreadEnds>& ends) {
    if (std::find(watchers.begin(), watchers.end(), ends) == watchers.end())
      watchers.push_back(ends);
  }
};

thread_local EndNotice end_notice;

}  // namespace

bool SteppedPause::wait_for_thread_ends(std::size_t count) {
  std::unique_lock lock(ends_->mutex);
  return ends_->changed.wait_for(lock, kWaitLimit, [&] { return ends_->ended >= count; });
}

void SteppedPause::sleep_one_second() {
  end_notice.watch(ends_);
  std::unique_lock lock(mutex_);
  const std::uint64_t start = tick_;
  ++sleeps_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_ || tick_ != start; });
}

void SteppedPause::advance() {
  std::lock_guard lock(mutex_);
  ++tick_;
  changed_.notify_all();
}

void SteppedPause::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

bool SteppedPause::wait_for_sleeps(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] { return sleeps_ >= count; });
}

std::size_t SteppedPause::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace korvane::testing
