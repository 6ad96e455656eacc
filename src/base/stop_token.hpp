// A cooperative stop request shared between the thread that runs a piece of work and whoever may
// end it. The standard library's std::stop_token would do, but the C++ library of Apple's
// toolchains does not ship it (or only behind an experimental flag), and the macOS build must use
// the same code: this is the small part of it the updater needs.
#pragma once

#include <atomic>
#include <memory>

namespace mirel {

// any thread. A default-made token is never stopped.
class StopToken {
 public:
  StopToken() = default;
  bool stop_requested() const noexcept { return flag_ && flag_->load(std::memory_order_acquire); }
  // False for a default-made token, which no one can stop.
  bool stop_possible() const noexcept { return flag_ != nullptr; }

 private:
  friend class StopSource;
  explicit StopToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<const std::atomic<bool>> flag_;
};

// any thread. Copies share one request.
class StopSource {
 public:
  StopSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void request_stop() noexcept { flag_->store(true, std::memory_order_release); }
  bool stop_requested() const noexcept { return flag_->load(std::memory_order_acquire); }
  StopToken get_token() const { return StopToken(flag_); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace mirel
