#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bridge/plugin.hpp"

namespace mirel::app {

// The registered plug-ins, in registration order. Filled on the main thread during start-up;
// looked up from any thread. The lock is held for one lookup or insertion, never while a
// plug-in runs.
class PluginRegistry {
 public:
  // Refuses the reserved names "core" and "bridge" ("valid plugin") and a name already taken.
  Result<void> add(std::unique_ptr<bridge::Plugin> plugin);

  // any thread; null when no plug-in has the name. Plug-ins live as long as the registry.
  bridge::Plugin* find(std::string_view name) const;

  // any thread; registration order
  std::vector<bridge::Plugin*> all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<bridge::Plugin>> plugins_;
};

}  // namespace mirel::app
