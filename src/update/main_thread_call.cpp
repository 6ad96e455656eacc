/*
 * Blocks the calling thread until a task handed to a runner has either run or been destroyed,
 * using a mutex and condition variable shared through a Channel.
 */
#include "update/main_thread_call.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace mirel::update {
namespace {

// Thread-safety: any thread; the first close wins.
struct Channel {
  std::mutex mutex;
  std::condition_variable closed_cv;
  bool closed = false;
  std::optional<bool> outcome;

  void close(std::optional<bool> value) {
    {
      std::lock_guard lock(mutex);
      // After a normal run ~Sender closes again; this keeps the task's outcome from being
      // overwritten with nullopt.
      if (closed) return;
      closed = true;
      outcome = value;
    }
    closed_cv.notify_all();
  }
};

// Closes the channel without an outcome when the task is destroyed unrun.
struct Sender {
  explicit Sender(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { channel->close(std::nullopt); }
  std::shared_ptr<Channel> channel;
};

}  // namespace

std::optional<bool> call_on_main_thread(const MainThreadRunner& runner,
                                        std::function<bool()> task) {
  if (!runner) return std::nullopt;
  auto channel = std::make_shared<Channel>();
  auto sender = std::make_shared<Sender>(channel);
  // The sender is moved, not copied: a reference kept here would delay ~Sender, and a dropped task
  // would leave the wait below hanging.
  runner([sender = std::move(sender), task = std::move(task)] { sender->channel->close(task()); });
  std::unique_lock lock(channel->mutex);
  channel->closed_cv.wait(lock, [&] { return channel->closed; });
  return channel->outcome;
}

}  // namespace mirel::update
