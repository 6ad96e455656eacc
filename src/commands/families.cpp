/*
 * Builds one plug-in of each built-in family and hands ownership to the caller. The window and
 * webview plug-ins are given the application itself, while the path plug-in gets just the
 * identifier and the app plug-in the whole identity.
 */
#include "commands/families.hpp"

#include "commands/app_plugin.hpp"
#include "commands/image_plugin.hpp"
#include "commands/path_plugin.hpp"
#include "commands/window_plugin.hpp"

namespace mirel::commands {

std::vector<std::unique_ptr<bridge::Plugin>> core_families(platform::Application& app,
                                                           const config::Identity& identity) {
  std::vector<std::unique_ptr<bridge::Plugin>> out;
  out.push_back(std::make_unique<AppPlugin>(identity));
  out.push_back(std::make_unique<WindowPlugin>(app));
  out.push_back(std::make_unique<WebviewPlugin>(app));
  out.push_back(std::make_unique<PathPlugin>(identity.identifier));
  out.push_back(std::make_unique<ImagePlugin>());
  return out;
}

}  // namespace mirel::commands
