#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/call.hpp"
#include "platform/webview.hpp"

namespace mirel::bridge {

// Custom-scheme answers. Every one carries "Access-Control-Allow-Origin: *" and exposes
// "Bridge-Response". Any thread.
platform::SchemeResponse preflight_answer();
platform::SchemeResponse method_not_allowed_answer();
platform::SchemeResponse text_failure_answer(std::string text);  // status 500
platform::SchemeResponse scheme_answer(CallAnswer answer);
// A call whose handler let it go without answering: the page's promise stays pending, and the
// page must not take the request for a transport failure and send the call again.
platform::SchemeResponse unanswered_answer();

// JSON texts longer than this that begin with "{" or "[" are handed to JSON.parse: the engine
// parses JSON faster than it compiles an object literal of the same size.
inline constexpr std::size_t kJsonParseThreshold = 10240;
// Strings in the engine hold at most 2^30 - 2 characters; a longer call cannot be built.
inline constexpr std::size_t kMaxScriptLiteral = (std::size_t{1} << 30) - 2;

// The JavaScript expression for a JSON answer text. `limit` exists for tests.
std::string script_value(std::string_view json_text, std::size_t limit = kMaxScriptLiteral);

// "window.__BRIDGE_INTERNALS__.runCallback({id}, {value})" for a call's answer on the
// message path.
std::string script_answer(CallbackId callback, CallbackId error, const CallAnswer& answer);

// `script` guarded so that it runs only in the document `document` names. Evaluated in the
// bridge's isolated world, where the page can neither read nor change the document id.
std::string for_document(std::string_view document, std::string_view script);

// The same call form with an expression inserted as written.
std::string run_callback_script(CallbackId id, std::string_view expression);

// Bytes as a JSON array of numbers.
std::string bytes_as_json_array(std::string_view bytes);

}  // namespace mirel::bridge
