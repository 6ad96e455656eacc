#include "app/web_process.hpp"

#include <gtest/gtest.h>

namespace mirel::app {
namespace {

using namespace std::chrono_literals;

TEST(ReloadRule, ThreeReloadsInAMinuteThenNoneUntilTheOldestIsAMinuteOld) {
  ReloadRule rule;
  const auto t0 = ReloadRule::Clock::time_point{} + 1h;
  const struct {
    std::chrono::seconds at;
    bool allowed;
  } steps[] = {
      {0s, true},   {10s, true}, {20s, true},  {30s, false},  // the fourth within the minute
      {59s, false}, {60s, true},                              // the first has left the minute
      {61s, false}, {70s, true}, {200s, true},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(rule.allow(t0 + step.at), step.allowed) << "at " << step.at.count() << " s";
  }
}

}  // namespace
}  // namespace mirel::app
