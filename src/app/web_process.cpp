#include "app/web_process.hpp"

namespace mirel::app {

bool ReloadRule::allow(Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= kPeriod) reloads_.pop_front();
  if (reloads_.size() >= kMaxReloads) return false;
  reloads_.push_back(now);
  return true;
}

}  // namespace mirel::app
