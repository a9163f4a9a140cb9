// Needs GLib.

#include "platform/linux/main_loop_worker.h"

#include <memory>
#include <utility>

namespace korvane {

MainLoopWorker::MainLoopWorker()
    : context_(g_main_context_ref_thread_default()), thread_([this] { run(); }) {}

MainLoopWorker::~MainLoopWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  changed_.notify_one();
  thread_.join();
  answers_->release();
  g_main_context_unref(context_);
}

void MainLoopWorker::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_one();
}

void MainLoopWorker::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Answer answer = job();
    if (!answer) continue;
    {
      std::lock_guard lock(answers_->mutex);
      answers_->waiting.push_back(std::move(answer));
    }
    // A source of its own rather than g_main_context_invoke, which runs the answer right here
    // when no thread holds the context at that moment. Each source runs the oldest answer.
    answers_->references.fetch_add(1, std::memory_order_relaxed);
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          Answers& shared = *static_cast<Answers*>(data);
          Answer next;
          {
            std::lock_guard lock(shared.mutex);
            if (shared.waiting.empty()) return G_SOURCE_REMOVE;
            next = std::move(shared.waiting.front());
            shared.waiting.pop_front();
          }
          next();
          return G_SOURCE_REMOVE;
        },
        answers_, [](gpointer data) { static_cast<Answers*>(data)->release(); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }
}

}  // namespace korvane
