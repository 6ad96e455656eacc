#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace mirel::platform {

using Task = std::function<void()>;

// The thread that owns the event loop, every window, web view and menu object.
class MainThread {
 public:
  virtual ~MainThread() = default;

  // any thread. Runs `task` on the main thread after every task posted before it. Tasks posted
  // after the loop has ended are dropped (destroyed without running).
  virtual void post(Task task) = 0;

  // any thread
  virtual bool is_main_thread() const = 0;
};

// The posting order guarantee, shared by every backend: one queue, one drain at a time, so the
// backend's own scheduler (which may reorder idle sources) never decides the order.
class TaskQueue {
 public:
  // any thread. True when the caller must schedule a drain on the main thread.
  bool push(Task task);

  // main thread only. Runs the tasks queued so far, in order. Tasks pushed meanwhile wait for the
  // drain that their push scheduled, so a task that posts itself cannot starve the loop.
  void drain();

  // any thread. Drops every queued task (their destructors run on the calling thread).
  void clear();

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
};

}  // namespace mirel::platform
