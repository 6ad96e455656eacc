// The one-shot hand-off to the main thread: the outcome comes back, and a dropped task or a
// missing runner ends the wait without one instead of hanging.
#include "update/main_thread_call.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace mirel::update {
namespace {

TEST(MainThreadCall, OutcomeOfTheTaskRunElsewhere) {
  std::thread main_thread;
  const MainThreadRunner runner = [&](std::function<void()> task) {
    main_thread = std::thread(std::move(task));
  };
  EXPECT_EQ(call_on_main_thread(runner, [] { return false; }), std::optional<bool>(false));
  main_thread.join();
  EXPECT_EQ(call_on_main_thread(runner, [] { return true; }), std::optional<bool>(true));
  main_thread.join();
}

TEST(MainThreadCall, DroppedTaskOrNoRunnerEndsWithoutOutcome) {
  bool ran = false;
  const MainThreadRunner dropping = [](std::function<void()> task) { task = nullptr; };
  EXPECT_EQ(call_on_main_thread(dropping, [&] { return ran = true; }), std::nullopt);
  EXPECT_EQ(call_on_main_thread(MainThreadRunner(), [&] { return ran = true; }), std::nullopt);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace mirel::update
