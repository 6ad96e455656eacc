/*
 * Splits a header value into type, subtype and parameters, and writes them back as text.
 * parse_media_type holds one position in the trimmed input, and the collecting helpers move it
 * forward and return what they passed. A bad type or subtype rejects the whole input, while a bad
 * parameter is dropped and reading goes on with the next one. Since names are lowered before they
 * are stored, lookup is a plain comparison.
 */
#include "base/media_type.hpp"

namespace mirel {
namespace {

bool is_http_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Setting bit 0x20 folds A-Z onto a-z, so one range covers both cases.
  if ((u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_quoted_string_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u <= 0x7e) || u >= 0x80;
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return out;
}

std::string_view trim_trailing_whitespace(std::string_view s) {
  while (!s.empty() && is_http_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

// The text up to (not including) the first of `stops`, advancing `pos` to it.
std::string_view collect_until(std::string_view in, std::size_t& pos, std::string_view stops) {
  const std::size_t start = pos;
  while (pos < in.size() && stops.find(in[pos]) == std::string_view::npos) ++pos;
  return in.substr(start, pos - start);
}

// An HTTP quoted string starting at the '"' at `pos`, with its value extracted.
std::string collect_quoted_string(std::string_view in, std::size_t& pos) {
  std::string value;
  ++pos;  // the opening quote
  while (true) {
    value += collect_until(in, pos, "\"\\");
    if (pos >= in.size()) break;
    const char quote_or_backslash = in[pos++];
    if (quote_or_backslash == '\\') {
      if (pos >= in.size()) {
        // A backslash that ends the input has nothing to escape and stays in the value.
        value += '\\';
        break;
      }
      value += in[pos++];
    } else {
      break;
    }
  }
  return value;
}

}  // namespace

std::optional<std::string_view> MediaType::parameter(std::string_view name) const {
  for (const auto& [k, v] : parameters) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::string MediaType::serialize() const {
  std::string out = essence();
  for (const auto& [name, value] : parameters) {
    out += ';';
    out += name;
    out += '=';
    // all_of is true for an empty value, so that case is tested apart and written as "".
    if (!value.empty() && all_of(value, is_token_char)) {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::optional<MediaType> parse_media_type(std::string_view input) {
  while (!input.empty() && is_http_whitespace(input.front())) input.remove_prefix(1);
  input = trim_trailing_whitespace(input);
  std::size_t pos = 0;
  const std::string_view type = collect_until(input, pos, "/");
  // Reaching the end here means that no slash was found.
  if (type.empty() || !all_of(type, is_token_char) || pos >= input.size()) return std::nullopt;
  ++pos;  // '/'
  const std::string_view subtype = trim_trailing_whitespace(collect_until(input, pos, ";"));
  if (subtype.empty() || !all_of(subtype, is_token_char)) return std::nullopt;
  MediaType result{lower(type), lower(subtype), {}};
  while (pos < input.size()) {
    // pos is on a semicolon at the start of each turn, because the paths below stop at one or at
    // the end.
    ++pos;  // ';'
    while (pos < input.size() && is_http_whitespace(input[pos])) ++pos;
    const std::string name = lower(collect_until(input, pos, ";="));
    if (pos < input.size()) {
      // A name with no equals sign is skipped; the semicolon stays unread for the next turn.
      if (input[pos] == ';') continue;
      ++pos;  // '='
    }
    if (pos >= input.size()) break;
    std::string value;
    if (input[pos] == '"') {
      value = collect_quoted_string(input, pos);
      // Drops what follows the closing quote: a="x"yz;b=1 gives a the value x, then goes on to b.
      collect_until(input, pos, ";");
    } else {
      value = std::string(trim_trailing_whitespace(collect_until(input, pos, ";")));
      // An unquoted empty value drops the parameter; a quoted empty one goes on to the checks
      // below.
      if (value.empty()) continue;
    }
    if (!name.empty() && all_of(name, is_token_char) && all_of(value, is_quoted_string_char) &&
        !result.parameter(name)) {
      result.parameters.emplace_back(name, std::move(value));
    }
  }
  return result;
}

}  // namespace mirel
