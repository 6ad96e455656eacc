#pragma once

#include "app/context.hpp"
#include "platform/window.hpp"

namespace mirel::app {

// Hooks a window and its web view up to the shell's events before they are created: size,
// position, focus, theme, scale, close request (a page's close-request listener keeps the window
// open), destruction (which also releases the web view's and the window's bridge state) and file
// drags. Main thread only.
void wire_window_events(AppContext& app, platform::WindowSpec& window,
                        platform::WebViewSpec& webview);

// "bridge://window-created" and "bridge://webview-created" for a window just made.
void announce_window(AppContext& app, const std::string& window, const std::string& webview);

}  // namespace mirel::app
