// Runs checks and downloads off the caller's thread. Each operation gets a thread of its own:
// they block on the network for as long as a server takes, and must starve neither the main
// thread nor the worker pool.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "update/check.hpp"
#include "update/download.hpp"

namespace mirel::update {

class UpdateTasks {
 public:
  using CheckDone = std::function<void(UpdateResult<std::optional<PendingUpdate>>)>;
  using DownloadDone = std::function<void(UpdateResult<ByteBuffer>)>;

  UpdateTasks() = default;
  // Asks every running operation to stop, then waits for them (their callbacks still run, with
  // the error of the stopped transfer).
  ~UpdateTasks();
  UpdateTasks(const UpdateTasks&) = delete;
  UpdateTasks& operator=(const UpdateTasks&) = delete;

  // any thread. Return at once; `done` (and `progress`) run on the operation's own thread, or,
  // when no thread can be started, `done` runs at once on the caller's with that error.
  void check(CheckContext context, CheckOptions options, CheckDone done);
  void download(PendingUpdate update, DownloadOptions options, ProgressSink progress,
                DownloadDone done);
  // any thread. Runs `work` on a thread of its own; a stop is requested when the runner goes.
  // Fails (an Io error, `work` never runs) when the system cannot start a thread.
  UpdateResult<void> start(std::function<void(StopToken)> work);

 private:
  // Joined when it is dropped: a stop is asked for first in the runner's destructor.
  struct Job {
    Job(std::thread t, StopSource s, std::shared_ptr<std::atomic<bool>> f)
        : thread(std::move(t)), stop(std::move(s)), finished(std::move(f)) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
      if (thread.joinable()) thread.join();
    }
    std::thread thread;
    StopSource stop;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  std::mutex mutex_;
  std::list<Job> jobs_;
};

}  // namespace mirel::update
