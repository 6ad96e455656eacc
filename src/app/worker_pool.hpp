#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirel::app {

// The asynchronous runtime: a fixed pool of worker threads, started on first use, one per core
// unless MIREL_WORKER_THREADS says otherwise. Tasks must not block on the network or on other
// processes for long; blocking work gets its own threads.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads = 0);  // 0: the default size
  ~WorkerPool();                                 // runs what is queued, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // any thread
  void post(std::function<void()> task);

  static std::size_t default_size();

 private:
  void start_locked();
  void work();

  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace mirel::app
