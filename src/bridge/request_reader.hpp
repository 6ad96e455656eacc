#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/call.hpp"
#include "platform/webview.hpp"

namespace mirel::bridge {

enum class BodyKind { Json, Bytes, Unsupported };

// Everything of a custom-scheme call that its headers carry. Reading stops here so that the
// invoke key can be checked before the body is touched: a body is only read for a call that
// presents the right key.
struct CallHead {
  std::string command;
  BodyKind body_kind = BodyKind::Bytes;
  std::string media_type;  // as sent, for the "not implemented" text
  // A view of the request's header: valid while the request's headers (or a copy of them) live.
  std::string_view invoke_key;
  net::SharedUrl caller_url;
  CallbackId callback = 0;
  CallbackId error = 0;
  std::string document;  // "Bridge-Document", when present
};

// Steps 1 to 6 of reading a POST on the "ipc" scheme; the error is the text of the 500 answer.
// Any thread.
Result<CallHead> read_request_head(const platform::SchemeRequest& request);
// The same with the command name already read from the request's address (`request.url` is not
// looked at), for a caller that read it from an address it owns with `take_command_from_url`.
Result<CallHead> read_request_head(const platform::SchemeRequest& request, std::string command);

// Step 7: the body by its content type. `body` is absent when the request had none.
Result<CallBody> read_request_body(const CallHead& head, const std::optional<std::string>& body);
// Whether `read_request_body` reads this body as the empty JSON object (absent, empty or "{}"),
// without parsing it.
bool is_empty_object_body(const CallHead& head, const std::optional<std::string>& body);

// All of it, for a request whose body is already at hand.
Result<BridgeCall> read_scheme_request(const platform::SchemeRequest& request);

// The command name in an "ipc://localhost/{name}" address: percent-decoded, with invalid UTF-8
// replaced by U+FFFD.
std::string command_from_url(std::string_view url);
// The same, written over the address's own text: most names need no allocation of their own.
std::string take_command_from_url(std::string&& url);

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Tab and printable ASCII only.
bool is_visible_ascii(std::string_view text);

}  // namespace mirel::bridge
