#include <utility>

#include "platform/main_thread.hpp"

namespace mirel::platform {

bool TaskQueue::push(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (scheduled_) return false;
  scheduled_ = true;
  return true;
}

void TaskQueue::drain() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    scheduled_ = false;
  }
  for (auto& task : batch) {
    if (task) task();
  }
}

void TaskQueue::clear() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
  // Destroyed here, outside the lock: a dropped task's captures may post again.
}

}  // namespace mirel::platform
