#include "update/tasks.hpp"

#include <system_error>

namespace mirel::update {

UpdateTasks::~UpdateTasks() {
  std::list<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job.stop.request_stop();
  jobs.clear();  // joins
}

UpdateResult<void> UpdateTasks::start(std::function<void(StopToken)> work) {
  std::list<Job> done;
  std::lock_guard lock(mutex_);
  // Reap the threads that have finished, so a long-lived runner does not collect them.
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    auto next = std::next(it);
    if (it->finished->load()) done.splice(done.end(), jobs_, it);
    it = next;
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  StopSource stop;
  std::thread thread;
  try {
    thread = std::thread([work = std::move(work), finished, token = stop.get_token()] {
      work(token);
      finished->store(true);
    });
  } catch (const std::system_error& e) {
    return fail_with(errors::io(std::string("cannot start a thread: ") + e.code().message()));
  }
  jobs_.emplace_back(std::move(thread), std::move(stop), std::move(finished));
  return {};
}

void UpdateTasks::check(CheckContext context, CheckOptions options, CheckDone done) {
  auto shared = std::make_shared<CheckDone>(std::move(done));
  auto started = start([context = std::move(context), options = std::move(options), done = shared](
                           StopToken stop) { (*done)(update::check(context, options, stop)); });
  if (!started) (*shared)(std::unexpected(started.error()));
}

void UpdateTasks::download(PendingUpdate update, DownloadOptions options, ProgressSink progress,
                           DownloadDone done) {
  auto shared = std::make_shared<DownloadDone>(std::move(done));
  auto started = start([update = std::move(update), options = std::move(options),
                        progress = std::move(progress), done = shared](StopToken stop) {
    (*done)(update::download(update, options, progress, stop));
  });
  if (!started) (*shared)(std::unexpected(started.error()));
}

}  // namespace mirel::update
