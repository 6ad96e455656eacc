/*
 * Keeps the plug-ins in a mutex-guarded vector and finds them by comparing each one's own name().
 */
#include "app/plugin_registry.hpp"

#include <string>

namespace mirel::app {

Result<void> PluginRegistry::add(std::unique_ptr<bridge::Plugin> plugin) {
  const std::string_view name = plugin->name();
  if (name == "core" || name == "bridge") return fail("valid plugin");
  std::lock_guard lock(mutex_);
  for (const auto& p : plugins_) {
    if (p->name() == name) return fail("plugin `" + std::string(name) + "` is already registered");
  }
  // The vector owns the plug-in through a pointer, so its address stays the same when the vector
  // grows.
  plugins_.push_back(std::move(plugin));
  return {};
}

bridge::Plugin* PluginRegistry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : plugins_) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

// Copies the pointers out, so callers run plug-ins after the lock is released.
std::vector<bridge::Plugin*> PluginRegistry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<bridge::Plugin*> out;
  out.reserve(plugins_.size());
  for (const auto& p : plugins_) out.push_back(p.get());
  return out;
}

}  // namespace mirel::app
