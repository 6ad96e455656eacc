// The links plug-in's page script, embedded at build time (embed_js.cmake). Any thread.
#pragma once

#include <string_view>

namespace mirel::links::js {

extern const std::string_view link_click;

}  // namespace mirel::links::js
