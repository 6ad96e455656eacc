#include "update/tasks.hpp"

namespace mirel::update {

UpdateTasks::~UpdateTasks() {
  std::list<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job.thread.request_stop();
  jobs.clear();  // joins
}

void UpdateTasks::start(std::function<void(std::stop_token)> work) {
  std::list<Job> done;
  std::lock_guard lock(mutex_);
  // Reap the threads that have finished, so a long-lived runner does not collect them.
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    auto next = std::next(it);
    if (it->finished->load()) done.splice(done.end(), jobs_, it);
    it = next;
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  jobs_.push_back(Job{std::jthread([work = std::move(work), finished](std::stop_token stop) {
                        work(stop);
                        finished->store(true);
                      }),
                      finished});
}

void UpdateTasks::check(CheckContext context, CheckOptions options, CheckDone done) {
  start([context = std::move(context), options = std::move(options), done = std::move(done)](
            std::stop_token stop) { done(update::check(context, options, stop)); });
}

void UpdateTasks::download(PendingUpdate update, DownloadOptions options, ProgressSink progress,
                           DownloadDone done) {
  start([update = std::move(update), options = std::move(options), progress = std::move(progress),
         done = std::move(done)](std::stop_token stop) {
    done(update::download(update, options, progress, stop));
  });
}

}  // namespace mirel::update
