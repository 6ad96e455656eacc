// What the shell does when the engine's web process of a web view ends under it (a crash, the
// system ending it for its memory): the page is loaded again as a new document, at most
// kMaxReloads times within any kPeriod. A page that keeps bringing its process down is then left
// blank, and the window, its keys and its menus go on working; the next reload is allowed once
// the oldest of the counted ones is older than kPeriod.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace mirel::app {

class ReloadRule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxReloads = 3;
  static constexpr Clock::duration kPeriod = std::chrono::minutes(1);

  // Whether the page may be loaded again now; counts the reload when it may.
  bool allow(Clock::time_point now);

 private:
  std::deque<Clock::time_point> reloads_;  // the counted ones, oldest first
};

}  // namespace mirel::app
