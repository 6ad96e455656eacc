#pragma once

#include <memory>
#include <string>

#include "app/plugin_registry.hpp"
#include "app/worker_pool.hpp"
#include "config/build_context.hpp"
#include "platform/application.hpp"

namespace mirel::app {

struct BridgeState;  // the bridge's per-process state, defined with the web-view setup

// What the running application owns, handed explicitly to whoever needs it. Lives from the
// application's build until the process ends.
struct AppContext {
  const config::BuildContext& build;
  PluginRegistry& plugins;
  platform::Application& platform;
  WorkerPool& workers;
  std::shared_ptr<BridgeState> bridge;
};

}  // namespace mirel::app
