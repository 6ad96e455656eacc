// The built-in command families: app, window, webview, path, image. (resources lives with the
// bridge; the tray family is not part of this build, so its commands find no plug-in.)
#pragma once

#include <memory>
#include <vector>

#include "bridge/plugin.hpp"
#include "config/config.hpp"
#include "platform/application.hpp"

namespace mirel::commands {

// main thread only; `app` outlives the plug-ins.
std::vector<std::unique_ptr<bridge::Plugin>> core_families(platform::Application& app,
                                                           const config::Identity& identity);

}  // namespace mirel::commands
