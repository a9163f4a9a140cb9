// Needs user32 (SetTimer, KillTimer).

#include "platform/windows/loop_timer.h"

#include <map>
#include <utility>

namespace korvane {
namespace {

// A thread timer's callback gets only its id; this finds the timer behind it.
thread_local std::map<UINT_PTR, LoopTimer*> running_timers;

}  // namespace

LoopTimer::~LoopTimer() {
  stop();
}

bool LoopTimer::start(int ms, std::function<void()> fired) {
  stop();
  id_ = SetTimer(nullptr, 0, static_cast<UINT>(ms < 0 ? 0 : ms), &LoopTimer::on_timer);
  if (id_ == 0) return false;
  fired_ = std::move(fired);
  running_timers[id_] = this;
  return true;
}

void LoopTimer::stop() {
  if (id_ == 0) return;
  KillTimer(nullptr, id_);
  running_timers.erase(id_);
  id_ = 0;
  fired_ = nullptr;
}

void CALLBACK LoopTimer::on_timer(HWND, UINT, UINT_PTR id, DWORD) {
  const auto found = running_timers.find(id);
  if (found == running_timers.end()) {
    KillTimer(nullptr, id);
    return;
  }
  LoopTimer* timer = found->second;
  // Moved out first: the call may start the timer again, or destroy its owner.
  auto fired = std::exchange(timer->fired_, nullptr);
  timer->stop();
  if (fired) fired();
}

}  // namespace korvane
