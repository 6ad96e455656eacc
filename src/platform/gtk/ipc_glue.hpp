// Reading what a page sends to the shell through the engine: requests to a custom scheme and
// messages posted to the "ipc" script message handler.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/webview.hpp"

namespace mirel::platform::gtk {

// main thread only. Method, address, headers and body of one scheme request; the label and
// window origin of the requesting web view are copied in (the origin by reference count).
SchemeRequest read_scheme_request(WebKitURISchemeRequest* request, const std::string& webview_label,
                                  const SharedText& window_origin);

// main thread only. Adds the scripts that give the main frame `window.ipc` (document start,
// before any other script of the page).
void install_ipc_scripts(WebKitUserContentManager* manager);

// main thread only. Registers the "ipc" script message handler on `manager`, in the bridge's
// isolated script world, and delivers each posted message, with the address of the frame that
// posted it, to `handler`, which lives as long as the manager's signal connection.
void install_message_handler(WebKitUserContentManager* manager, WebKitWebView* view,
                             std::string webview_label, MessageHandler handler);

}  // namespace mirel::platform::gtk
