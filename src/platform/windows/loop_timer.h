#pragma once

// A one-shot timer of the main thread's message loop: a thread timer (SetTimer without a
// window), whose WM_TIMER the loop's DispatchMessage turns into the call. Needs user32.
//
// Threads: started, stopped and fired on the thread that runs the loop.
// Lifetime: destroying a LoopTimer stops it; nothing is called afterwards.

#include <windows.h>

#include <functional>

namespace korvane {

class LoopTimer {
 public:
  LoopTimer() = default;
  ~LoopTimer();
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  // Calls `fired` once after `ms` milliseconds (at least the system's ten or so); replaces a
  // timer still pending. False when the system refused a timer.
  bool start(int ms, std::function<void()> fired);
  void stop();
  bool pending() const { return id_ != 0; }

 private:
  static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD);

  UINT_PTR id_ = 0;
  std::function<void()> fired_;
};

}  // namespace korvane
