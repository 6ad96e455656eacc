// Reading JSON that comes from outside (pages, servers). The JSON library parses without
// recursion, but copying, printing and comparing a value recurse once per level of nesting, so a
// text nested a million levels deep would overflow the stack long after it was read. Such texts
// are refused before they are parsed.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.hpp"

namespace mirel {

// Deeper than any document a person or a program writes on purpose, and far from what the
// stack of any thread of this process holds when a value is copied or printed.
inline constexpr std::size_t kMaxJsonDepth = 1000;

// The deepest nesting of arrays and objects in `text`, stopping once it passes `limit`. Text
// inside strings is skipped; the text need not be valid JSON. Any thread.
std::size_t json_depth(std::string_view text, std::size_t limit);

// Parses `text`; fails with the JSON reader's message, or with "JSON nested deeper than {limit}
// levels" before parsing at all. `wrapping` levels of an envelope around the value that counts
// are allowed on top of the limit. Any thread.
Result<nlohmann::json> parse_json(std::string_view text, std::size_t limit = kMaxJsonDepth,
                                  std::size_t wrapping = 0);

}  // namespace mirel
