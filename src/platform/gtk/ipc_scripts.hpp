// The web-view layer's page scripts (js/), embedded at build time: `window.ipc` in the page's
// world and the forwarder beside the "ipc" handler in the bridge's isolated world. Any thread.
#pragma once

#include <string_view>

namespace mirel::platform::gtk::js {

extern const std::string_view ipc_layer;
extern const std::string_view ipc_forwarder;

}  // namespace mirel::platform::gtk::js
