#pragma once

#include <memory>
#include <string>

#include "app/context.hpp"
#include "base/error.hpp"
#include "platform/window.hpp"

namespace mirel::app {

// Start-up step 2: the bridge's page scripts, filled once per process with the invoke key and
// the platform name. Main thread, before any plug-in is registered.
Result<std::shared_ptr<BridgeState>> prepare_bridge(std::string invoke_key,
                                                    std::string platform_name);

// Completes one web view's spec before it is created: its document-start scripts, its custom
// schemes (the built-in assets and "ipc") and its "ipc" message handler. Main thread only.
void assemble_webview(AppContext& app, platform::WebViewSpec& spec);

}  // namespace mirel::app
