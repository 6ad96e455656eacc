// The page scripts of src/bridge/js, embedded at build time (embed_js.cmake). Any thread.
#pragma once

#include <string_view>

namespace mirel::bridge::js {

extern const std::string_view base;
extern const std::string_view channel;
extern const std::string_view send;
extern const std::string_view sender;
extern const std::string_view encode_payload;
extern const std::string_view metadata;
extern const std::string_view main;
extern const std::string_view freeze;
extern const std::string_view pattern;
extern const std::string_view ipc;
extern const std::string_view core;
extern const std::string_view event_init;

}  // namespace mirel::bridge::js
