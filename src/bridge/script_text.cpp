/*
 * Builds script text by putting values into a template's placeholders. A JSON value is serialised,
 * quoted as a JavaScript string and wrapped in a JSON.parse call, while a raw value goes in
 * unchanged. The template is read once from left to right, and inserted text is not searched for
 * further placeholders.
 */
#include "bridge/script_text.hpp"

#include <fmt/format.h>

namespace mirel::bridge {

std::string single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2 + text.size() / 16);
  out += '\'';
  // One pass over the input, so an added backslash is not escaped again. The JSON escape \"
  // becomes \\" here, and the script engine turns it back into \" before JSON.parse sees it.
  for (char c : text) {
    switch (c) {
      case '\\':
      case '\'':
        out += '\\';
        out += c;
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '\'';
  return out;
}

std::string json_parse_call(std::string_view json_text) {
  return "JSON.parse(" + single_quoted(json_text) + ")";
}

namespace {

constexpr std::string_view kTemplatePrefix = "__TEMPLATE_";
constexpr std::string_view kRawPrefix = "__RAW_";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Result<std::string> fill_template(std::string_view source, const TemplateValues& values) {
  std::string out;
  out.reserve(source.size() + 256);
  std::size_t pos = 0;
  while (pos < source.size()) {
    const std::size_t at = source.find("__", pos);
    if (at == std::string_view::npos) break;
    const std::string_view rest = source.substr(at);
    const bool is_json = rest.starts_with(kTemplatePrefix);
    const bool is_raw = !is_json && rest.starts_with(kRawPrefix);
    if (!is_json && !is_raw) {
      // Copies up to and including the two underscores, so the next search starts past them.
      out.append(source.substr(pos, at + 2 - pos));
      pos = at + 2;
      continue;
    }
    const std::size_t name_start = at + (is_json ? kTemplatePrefix : kRawPrefix).size();
    std::size_t end = name_start;
    while (end < source.size() && is_name_char(source[end])) ++end;
    const std::string_view run = source.substr(name_start, end - name_start);
    // The run includes the closing underscores, since they count as name characters: __RAW_init__;
    // gives the run init__ and the name init. Two placeholders need another character between
    // them, as __RAW_a____RAW_b__ is read as the single name a____RAW_b. An empty name, or a run
    // without the closing pair, stays as plain text.
    if (run.size() < 3 || !run.ends_with("__")) {
      out.append(source.substr(pos, end - pos));
      pos = end;
      continue;
    }
    const std::string_view name = run.substr(0, run.size() - 2);
    out.append(source.substr(pos, at - pos));
    if (is_json) {
      const auto found = values.json.find(name);
      if (found == values.json.end()) return fail(fmt::format("no value for template {}", name));
      // With the replace handler, invalid UTF-8 in a value becomes U+FFFD; the default handler
      // would throw.
      out += json_parse_call(
          found->second.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      const auto found = values.raw.find(name);
      if (found == values.raw.end()) return fail(fmt::format("no value for template {}", name));
      out += found->second;
    }
    pos = end;
  }
  out.append(source.substr(pos));
  return out;
}

}  // namespace mirel::bridge
