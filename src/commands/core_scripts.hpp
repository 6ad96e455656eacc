// Page scripts of the built-in command families, embedded at build time from js/.
#pragma once

#include <string_view>

namespace mirel::commands::js {

extern const std::string_view path_plugin;

}  // namespace mirel::commands::js
