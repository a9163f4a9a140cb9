#pragma once

// Needs GLib.

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korvane {

// Runs jobs one at a time on a thread of its own, so that a call that waits (for an unlock
// prompt, say) never stops the main loop. Each job gives back what is to run with its result,
// and that runs on the GLib main context the worker was made on. Ending the worker waits for
// the running job: whoever posts a job that can wait must be able to cut it short first.
class MainLoopWorker {
 public:
  using Answer = std::function<void()>;
  using Job = std::function<Answer()>;

  MainLoopWorker();
  ~MainLoopWorker();
  MainLoopWorker(const MainLoopWorker&) = delete;
  MainLoopWorker& operator=(const MainLoopWorker&) = delete;

  void post(Job job);

 private:
  // Answers on their way to the main context, shared with the sources that run them, which may
  // outlive the worker: the worker holds one reference and each source one. Made before the
  // thread starts and handed over only under its lock, so that every tool sees the order.
  struct Answers {
    std::mutex mutex;
    std::deque<Answer> waiting;  // guarded by mutex
    std::atomic<int> references{1};
    void release() {
      if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
  };

  void run();

  GMainContext* context_;
  Answers* answers_ = new Answers;  // one reference, released by the destructor
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;   // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // last: it uses the members above
};

}  // namespace korvane
