// The web-view layer's page scripts, embedded at build time from the same sources as the GTK
// backend's (gtk/js/): `window.ipc` in the page's world and the forwarder beside the "ipc"
// handler in the bridge's content world. WKWebView gives a content world its own
// `window.webkit.messageHandlers`, as WebKitGTK gives a script world, so the scripts are shared.
// Any thread.
#pragma once

#include <string_view>

namespace mirel::platform::macos::js {

extern const std::string_view ipc_layer;
extern const std::string_view ipc_forwarder;

}  // namespace mirel::platform::macos::js
