#include "platform/linux/main_loop_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Runs the thread's default main context until `done` or about five seconds have passed.
template <typename Done>
void iterate_until(Done done) {
  for (int i = 0; i < 5000 && !done(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
}

TEST(MainLoopWorker, TheLoopRunsWhileAJobWaitsAndTheAnswerComesBackOnIt) {
  MainLoopWorker worker;
  std::promise<void> let_go;
  std::shared_future<void> released = let_go.get_future().share();
  std::vector<std::string> events;
  const GThread* loop_thread = g_thread_self();
  const GThread* answered_on = nullptr;

  // A job that waits, as a call behind an open unlock prompt does.
  worker.post([released, &events, &answered_on] {
    released.wait();
    return [&events, &answered_on] {
      answered_on = g_thread_self();
      events.push_back("answer");
    };
  });
  // Meanwhile the loop keeps drawing: a timer fires several times.
  int frames = 0;
  const guint timer = g_timeout_add(
      5,
      [](gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
      },
      &frames);
  iterate_until([&] { return frames >= 5; });
  EXPECT_GE(frames, 5);
  EXPECT_TRUE(events.empty());

  let_go.set_value();
  iterate_until([&] { return !events.empty(); });
  g_source_remove(timer);
  ASSERT_EQ(events, std::vector<std::string>{"answer"});
  EXPECT_EQ(answered_on, loop_thread);
}

TEST(MainLoopWorker, JobsRunOneAtATimeInTheOrderPosted) {
  MainLoopWorker worker;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i)
    worker.post([i, &order] { return [i, &order] { order.push_back(i); }; });
  iterate_until([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace korvane
