// Rules every backend shares: posting order and the run-event sequence.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/application.hpp"

namespace mirel::platform {
namespace {

TEST(TaskQueue, RunsTasksInPostingOrderAcrossThreadsWithOneDrainPerWakeUp) {
  TaskQueue queue;
  std::vector<int> ran;
  int wakeups = 0;
  std::vector<std::thread> posters;
  std::mutex order_mutex;
  std::vector<int> posted;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) {
        std::lock_guard lock(order_mutex);  // fixes the posting order the test expects
        const int value = t * 1000 + i;
        posted.push_back(value);
        if (queue.push([&ran, value] { ran.push_back(value); })) ++wakeups;
      }
    });
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(wakeups, 1);  // nothing drained yet: one scheduled drain covers them all
  queue.drain();
  EXPECT_EQ(ran, posted);

  // A task that posts again runs in the next drain, after what was already queued.
  ran.clear();
  EXPECT_TRUE(queue.push([&] {
    ran.push_back(1);
    EXPECT_TRUE(queue.push([&] { ran.push_back(3); }));
  }));
  EXPECT_FALSE(queue.push([&] { ran.push_back(2); }));
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(RunLifecycle, ExitSequences) {
  std::vector<RunEventKind> events;
  int stops = 0;
  bool prevent = false;
  RunLifecycle life(
      [&](RunEvent& e) {
        events.push_back(e.kind);
        if (e.kind == RunEventKind::ExitRequested) e.prevent_exit = prevent;
      },
      [&] { ++stops; });
  life.launched(false);
  life.launched(true);
  prevent = true;
  life.last_window_closed();  // prevented: keeps running
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(life.exiting());
  prevent = false;
  life.last_window_closed();
  EXPECT_EQ(stops, 1);
  life.request_exit(5);  // after the exit was granted, the first code stands
  life.launched(true);   // no events once exiting
  EXPECT_EQ(life.finish(), 0);
  EXPECT_EQ(life.finish(), 0);  // Exiting is delivered once
  EXPECT_EQ(events, (std::vector<RunEventKind>{
                        RunEventKind::Ready, RunEventKind::Reopen, RunEventKind::ExitRequested,
                        RunEventKind::ExitRequested, RunEventKind::Exiting}));
}

}  // namespace
}  // namespace mirel::platform
