#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirel {

// Length of the UTF-8 sequence at the start of `s` (s non-empty). Returns false for an invalid
// sequence, with `length` the bytes that make up its maximal invalid subpart (at least 1), so
// that replacing each such subpart by U+FFFD decodes as the Encoding standard does.
bool utf8_sequence(std::string_view s, std::size_t& length);

// Appends `input` with every maximal invalid subpart replaced by U+FFFD.
void append_utf8_repaired(std::string& out, std::string_view input);

// UTF-16 text (an NSString's, a JavaScript string's) as UTF-8, each unpaired surrogate replaced
// by U+FFFD, as WHATWG's encoders do: such a text is still delivered, not lost whole.
std::string utf16_to_utf8(std::u16string_view input);

inline std::string to_valid_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  append_utf8_repaired(out, input);
  return out;
}

}  // namespace mirel
