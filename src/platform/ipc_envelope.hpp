// The text the bridge's forwarder posts to the "ipc" message handler, read back by every
// backend: "s" + document id + "\n" + frame address + "\n" + text for a text message, and
// "x" + document id + "\n" + frame address + "\n" for anything else, and "d" + the same once at
// the start of its document. Only the forwarder, in the bridge's isolated script world, can post
// to the handler. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/webview.hpp"

namespace mirel::platform {

// A malformed envelope gives a message without text, document or frame address.
ScriptMessage unwrap_ipc_envelope(std::string_view envelope, std::string webview_label);

}  // namespace mirel::platform
