/*
 * Guards the JSON library with a flat scan that counts open brackets; parse_json runs it first and
 * hands over the text just when the count is within bounds.
 */
#include "base/json_text.hpp"

#include <fmt/format.h>

namespace mirel {

std::size_t json_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so \" does not close the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          // Returns limit + 1 at once: with limit 2, [[[[ gives 3.
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        // An unmatched closer must not wrap the unsigned count.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Result<nlohmann::json> parse_json(std::string_view text, std::size_t limit, std::size_t wrapping) {
  if (json_depth(text, limit + wrapping) > limit + wrapping) {
    return fail(fmt::format("JSON nested deeper than {} levels", limit));
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace mirel
