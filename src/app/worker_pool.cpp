/*
 * Runs posted tasks on threads that take them from one queue in posting order, with one mutex
 * guarding the queue and the stop flag. The first post starts the threads, and destruction drains
 * the queue before joining them.
 */
#include "app/worker_pool.hpp"

#include <cstdlib>
#include <string>

namespace mirel::app {

std::size_t WorkerPool::default_size() {
  if (const char* text = std::getenv("MIREL_WORKER_THREADS")) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    // The whole text must be a number from 1 to 256: "8" is taken, while "8x", "0" and "300" fall
    // back to the core count.
    if (end != text && *end == '\0' && n > 0 && n <= 256) return n;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 2;
}

WorkerPool::WorkerPool(std::size_t threads) : size_(threads ? threads : default_size()) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (threads_.empty()) start_locked();
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::start_locked() {
  threads_.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) threads_.emplace_back([this] { work(); });
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Woken with an empty queue means stopping.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace mirel::app
