/*
 * Turns the outcome of a call into what the page receives, either a response to a request or a
 * script that runs a callback. Both routes branch on the alternative held by CallAnswer: JSON
 * text, bytes or a failure. A scheme response carries bytes as they are, while a script has to
 * spell them out as numbers. JSON made from a value here goes through to_json_text, and an answer
 * put into a script goes through script_value.
 */
#include "bridge/answers.hpp"

#include <fmt/format.h>

#include "bridge/script_text.hpp"

namespace mirel::bridge {

namespace {

using platform::FixedHeader;

// Every answer's header list is one of these constants, so making an answer copies no header.
constexpr FixedHeader kTextHeaders[] = {{"Access-Control-Allow-Origin", "*"},
                                        {"Access-Control-Expose-Headers", "Bridge-Response"},
                                        {"Content-Type", "text/plain"}};
constexpr FixedHeader kPreflightHeaders[] = {{"Access-Control-Allow-Origin", "*"},
                                             {"Access-Control-Expose-Headers", "Bridge-Response"},
                                             {"Access-Control-Allow-Headers", "*"}};
// Sent with status 200 and an empty body, so the Bridge-Response value is what marks it.
constexpr FixedHeader kUnansweredHeaders[] = {{"Access-Control-Allow-Origin", "*"},
                                              {"Access-Control-Expose-Headers", "Bridge-Response"},
                                              {"Bridge-Response", "none"}};
constexpr FixedHeader kJsonHeaders[] = {{"Access-Control-Allow-Origin", "*"},
                                        {"Access-Control-Expose-Headers", "Bridge-Response"},
                                        {"Content-Type", "application/json"},
                                        {"Bridge-Response", "ok"}};
constexpr FixedHeader kBytesHeaders[] = {{"Access-Control-Allow-Origin", "*"},
                                         {"Access-Control-Expose-Headers", "Bridge-Response"},
                                         {"Content-Type", "application/octet-stream"},
                                         {"Bridge-Response", "ok"}};
// A failure also has status 200 and a JSON body, as kJsonHeaders does; Bridge-Response alone sets
// the two apart.
constexpr FixedHeader kErrorHeaders[] = {{"Access-Control-Allow-Origin", "*"},
                                         {"Access-Control-Expose-Headers", "Bridge-Response"},
                                         {"Content-Type", "application/json"},
                                         {"Bridge-Response", "error"}};

platform::SchemeResponse answer_with(int status, std::span<const FixedHeader> headers,
                                     std::string body = {}) {
  platform::SchemeResponse response;
  response.status = status;
  response.fixed_headers = headers;
  response.body = std::move(body);
  return response;
}

platform::SchemeResponse text_answer(int status, std::string text) {
  return answer_with(status, kTextHeaders, std::move(text));
}

}  // namespace

// The object is made on first use and lives until the program exits, so the reference stays valid.
const CallBody& empty_object_body() {
  static const CallBody empty{nlohmann::json(nlohmann::json::value_t::object)};
  return empty;
}

std::string to_json_text(const nlohmann::json& value) {
  // -1 selects the compact form. The replace handler puts U+FFFD for invalid UTF-8, where the
  // default would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CallAnswer CallAnswer::ok(const nlohmann::json& value) {
  return ok_json(to_json_text(value));
}

platform::SchemeResponse preflight_answer() {
  return answer_with(200, kPreflightHeaders);
}

platform::SchemeResponse method_not_allowed_answer() {
  return text_answer(405, "only POST and OPTIONS are allowed");
}

platform::SchemeResponse text_failure_answer(std::string text) {
  return text_answer(500, std::move(text));
}

platform::SchemeResponse unanswered_answer() {
  return answer_with(200, kUnansweredHeaders);
}

platform::SchemeResponse scheme_answer(CallAnswer answer) {
  if (auto* json = std::get_if<CallAnswer::Json>(&answer.value)) {
    return answer_with(200, kJsonHeaders, std::move(json->text));
  }
  if (auto* bytes = std::get_if<Bytes>(&answer.value)) {
    return answer_with(200, kBytesHeaders, std::move(bytes->data));
  }
  return answer_with(200, kErrorHeaders,
                     to_json_text(std::get<CallAnswer::Failure>(answer.value).value));
}

std::string for_document(std::string_view document, std::string_view script) {
  std::string out = "if (window.__BRIDGE_DOCUMENT__ === ";
  // Dumping the name as a JSON string adds the quotes and escapes those inside it. The if has no
  // braces, so it governs just the first statement of script.
  out += to_json_text(nlohmann::json(std::string(document)));
  out += ") ";
  out += script;
  return out;
}

std::string script_value(std::string_view json_text, std::size_t limit) {
  // The length test comes first, so front() is not reached for an empty text.
  if (json_text.size() <= kJsonParseThreshold ||
      (json_text.front() != '{' && json_text.front() != '[')) {
    return std::string(json_text);
  }
  // "JSON.parse('" + escaped + "')"
  std::size_t size = json_text.size() + 14;
  // Counts one extra byte per character that needs a backslash: 20000 bytes with 3 apostrophes
  // come to 20000 + 14 + 3 = 20017.
  for (char c : json_text) {
    if (c == '\\' || c == '\'' || c == '\n' || c == '\r') ++size;
  }
  // When the wrapped form would reach the limit, the text goes in as a plain literal, which is
  // shorter.
  if (size >= limit) return std::string(json_text);
  return json_parse_call(json_text);
}

std::string run_callback_script(CallbackId id, std::string_view expression) {
  std::string script;
  // The fixed text takes 43 characters, which leaves 13 for the id.
  script.reserve(expression.size() + 56);
  script += "window.__BRIDGE_INTERNALS__.runCallback(";
  script += fmt::format_int(id).str();
  script += ", ";
  script += expression;
  script += ')';
  return script;
}

std::string bytes_as_json_array(std::string_view bytes) {
  std::string out;
  // At most three digits and a comma for a byte, plus the brackets, so the string does not grow
  // again.
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    // The cast keeps high bytes positive where char is signed: 01 FF gives [1,255], not [1,-1].
    out += fmt::format_int(static_cast<unsigned char>(bytes[i])).c_str();
  }
  out += ']';
  return out;
}

std::string script_answer(CallbackId callback, CallbackId error, const CallAnswer& answer) {
  if (const auto* json = std::get_if<CallAnswer::Json>(&answer.value)) {
    return run_callback_script(callback, script_value(json->text));
  }
  if (const auto* bytes = std::get_if<Bytes>(&answer.value)) {
    return run_callback_script(callback, script_value(bytes_as_json_array(bytes->data)));
  }
  // What remains is a failure, which goes to the error callback instead.
  return run_callback_script(
      error, script_value(to_json_text(std::get<CallAnswer::Failure>(answer.value).value)));
}

}  // namespace mirel::bridge
