#pragma once

#include <string>

#include "base/error.hpp"
#include "config/config.hpp"
#include "platform/window.hpp"

namespace mirel::window {

struct WindowSpecs {
  platform::WindowSpec window;
  platform::WebViewSpec webview;  // scripts, schemes and message handler still to be added
};

// Turns a window's configuration into what the platform creates: the window, and its web view
// with the first address, the window origin (computed here, once), the default user agent unless
// one is configured, the persistent data store named `data_store`, zoom keys and inspector as
// configured. Fails on a malformed address.
Result<WindowSpecs> make_specs(const config::WindowConfig& config, const std::string& data_store);

}  // namespace mirel::window
