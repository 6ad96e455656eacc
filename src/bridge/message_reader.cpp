/*
 * Turns the text a page posts into a BridgeCall, or into the first error met. read_posted_message
 * parses the text, members_of finds the members of either layout as pointers into the parsed JSON,
 * and read_string, read_id and read_options check them one after another. The payload is moved out
 * last, when nothing can fail any more, so the parsed JSON has to stay alive and unmoved until
 * then. The header checks and the console script builder keep no state.
 */
#include "bridge/message_reader.hpp"

#include <fmt/format.h>

#include <string_view>

#include "base/json_text.hpp"

namespace mirel::bridge {

namespace {

using nlohmann::json;

constexpr std::string_view kKeyMember = "__BRIDGE_INVOKE_KEY__";

Result<std::string> read_string(const json& value, std::string_view what) {
  if (!value.is_string()) {
    return fail(
        fmt::format("invalid type: {}, expected a string for `{}`", value.type_name(), what));
  }
  return value.get<std::string>();
}

Result<CallbackId> read_id(const json& value, std::string_view what) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 0xffffffffu) {
    // Only a scalar is written out: the value is the page's, and may be large.
    const std::string shown = value.is_structured() ? value.type_name() : to_json_text(value);
    return fail(fmt::format("invalid value: {}, expected a u32 for `{}`", shown, what));
  }
  return static_cast<CallbackId>(value.get<std::uint64_t>());
}

// Pointers into the parsed message, which the call then takes its payload from by moving.
struct Members {
  // Declared in the order of the array form, because members_of fills the struct by position;
  // moving a field would silently swap values.
  json* cmd = nullptr;
  json* callback = nullptr;
  json* error = nullptr;
  json* payload = nullptr;
  json* options = nullptr;
  json* key = nullptr;
};

Result<Members> members_of(json& message) {
  Members m;
  if (message.is_array()) {
    if (message.size() != 6) {
      return fail(
          fmt::format("invalid length {}, expected an array of 6 elements", message.size()));
    }
    // An element that is JSON null still gives a non-null pointer here, so a null cmd is refused
    // later by its type, while null options count as none given.
    m = {&message[0], &message[1], &message[2], &message[3], &message[4], &message[5]};
    return m;
  }
  if (!message.is_object()) {
    return fail(
        fmt::format("invalid type: {}, expected an object or an array", message.type_name()));
  }
  const auto member = [&](std::string_view name) -> json* {
    const auto found = message.find(name);
    return found == message.end() ? nullptr : &*found;
  };
  // A null pointer means the name is absent. options may stay that way, which is why the list
  // below leaves it out.
  m = {member("cmd"),     member("callback"), member("error"),
       member("payload"), member("options"),  member(kKeyMember)};
  const std::pair<const json*, std::string_view> required[] = {{m.cmd, "cmd"},
                                                               {m.callback, "callback"},
                                                               {m.error, "error"},
                                                               {m.payload, "payload"},
                                                               {m.key, kKeyMember}};
  // The first absent member in list order is the one named: a message with neither cmd nor payload
  // reports cmd.
  for (const auto& [value, name] : required) {
    if (!value) return fail(fmt::format("missing field `{}`", name));
  }
  return m;
}

Result<platform::Headers> read_options(const json* options) {
  platform::Headers headers;
  if (!options || options->is_null()) return headers;
  if (!options->is_object()) {
    return fail(
        fmt::format("invalid type: {}, expected an object for `options`", options->type_name()));
  }
  // Only the type is checked; whether it is true or false changes nothing in the headers returned.
  if (const auto blocked = options->find("customProtocolIpcBlocked");
      blocked != options->end() && !blocked->is_boolean() && !blocked->is_null()) {
    return fail(fmt::format("invalid type: {}, expected a boolean for `customProtocolIpcBlocked`",
                            blocked->type_name()));
  }
  const auto given = options->find("headers");
  if (given == options->end() || given->is_null()) return headers;
  if (!given->is_object()) {
    return fail(
        fmt::format("invalid type: {}, expected an object for `headers`", given->type_name()));
  }
  for (const auto& [name, value] : given->items()) {
    if (!value.is_string()) {
      return fail(fmt::format("invalid type: {}, expected a string for header `{}`",
                              value.type_name(), name));
    }
    const auto& text = value.get_ref<const std::string&>();
    // One bad header refuses the whole message, so a call never goes on with part of its headers.
    if (!is_valid_header_name(name) || !is_valid_header_value(text)) {
      return fail(fmt::format("invalid header `{}` `{}`", name, text));
    }
    headers.emplace_back(name, text);
  }
  return headers;
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  // Without this an empty name would pass, as the loop would have no character to refuse.
  if (name.empty()) return false;
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kExtra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  // Read as unsigned char so that bytes from 0x80 up, as in UTF-8 text, pass; as negative chars
  // they would compare below 0x20 and be refused.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Writing the text as a JSON string escapes its quotes, backslashes and line breaks, so a text
// such as `a"b` stays one argument and does not end the literal early.
std::string console_error_script(std::string_view text) {
  return "console.error(" + to_json_text(json(std::string(text))) + ")";
}

Result<std::optional<BridgeCall>> read_posted_message(const platform::ScriptMessage& message) {
  // Success with an empty optional means there is no call to route; callers have to test for it
  // separately from the error.
  if (!message.text) return std::optional<BridgeCall>{};
  // One level more than a payload may have: the message itself wraps the payload.
  auto parsed = parse_json(*message.text, kMaxJsonDepth, 1);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto members = members_of(*parsed);
  if (!members) return std::unexpected(members.error());
  auto cmd = read_string(*members->cmd, "cmd");
  if (!cmd) return std::unexpected(cmd.error());
  auto callback = read_id(*members->callback, "callback");
  if (!callback) return std::unexpected(callback.error());
  auto error = read_id(*members->error, "error");
  if (!error) return std::unexpected(error.error());
  auto headers = read_options(members->options);
  if (!headers) return std::unexpected(headers.error());
  auto key = read_string(*members->key, kKeyMember);
  if (!key) return std::unexpected(key.error());
  auto caller = net::Url::parse(message.frame_url);
  if (!caller) {
    return fail(fmt::format("invalid frame URL {}: {}", message.frame_url, caller.error().message));
  }
  return std::optional<BridgeCall>(BridgeCall{
      std::move(*cmd), *callback, *error, std::move(*caller), std::move(*members->payload),
      platform::RequestHeaders(*headers), std::move(*key), message.document});
}

}  // namespace mirel::bridge
