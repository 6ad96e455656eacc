// The event family's page script (js/), embedded at build time (embed_js.cmake). Any thread.
#pragma once

#include <string_view>

namespace mirel::events::js {

extern const std::string_view event_plugin;

}  // namespace mirel::events::js
