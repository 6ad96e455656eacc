// The scripts the shell sends to one web view (answers, channel records, event deliveries),
// gathered per turn of the main loop: what queues before the main thread gets to them goes to
// the engine as one evaluation per run of scripts for the same world, in the order queued.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/application.hpp"

namespace mirel::app {

// Thread-safety: add() from any thread; the evaluation happens on the main thread.
class ScriptBatch : public std::enable_shared_from_this<ScriptBatch> {
 public:
  // `platform` outlives the batch; scripts for a web view that is gone are dropped.
  ScriptBatch(platform::Application& platform, std::string webview_label);

  // any thread
  void add(std::string script, platform::ScriptWorld world);

  // The scripts of one evaluation joined so that each runs on its own: one that throws is
  // reported on the console and the rest still run.
  static std::string join(const std::vector<std::string>& scripts);

 private:
  struct Pending {
    std::string script;
    platform::ScriptWorld world;
  };
  void flush();  // main thread

  platform::Application& platform_;
  const std::string label_;
  std::mutex mutex_;
  std::vector<Pending> pending_;  // guarded by mutex_
};

}  // namespace mirel::app
