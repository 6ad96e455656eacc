#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "bridge/call.hpp"
#include "platform/webview.hpp"

namespace mirel::bridge {

// Reads a message posted to the "ipc" handler: the six-member object (or the same six values as
// an array), its extra headers checked, the posting frame's address as the caller. Returns
// nothing for a message that is not a text (it is ignored); the error is the text the page's
// console shows. Any thread.
Result<std::optional<BridgeCall>> read_posted_message(const platform::ScriptMessage& message);

// "console.error({text})" with the text as a JSON string literal.
std::string console_error_script(std::string_view text);

// A header name (an HTTP token) and a header value (no control characters but tab).
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

}  // namespace mirel::bridge
