/*
 * Checks and repairs UTF-8 and converts UTF-16 to it, putting U+FFFD in place of malformed input.
 * The repair loop takes one sequence at a time and advances by the length the check reports,
 * whether the bytes were good or bad. The UTF-16 path joins surrogate pairs first, so the encoder
 * gets only scalar values.
 */
#include "base/utf8.hpp"

namespace mirel {

bool utf8_sequence(std::string_view s, std::size_t& length) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    length = 1;
    return true;
  }
  std::size_t need = 0;
  // These bounds narrow for the second byte only, to shut out overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4); the loop then widens them again.
  unsigned char lower = 0x80, upper = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    if (b0 == 0xe0) lower = 0xa0;
    if (b0 == 0xed) upper = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    if (b0 == 0xf0) lower = 0x90;
    if (b0 == 0xf4) upper = 0x8f;
  } else {
    length = 1;
    return false;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= n || p[i] < lower || p[i] > upper) {
      // The byte that breaks the sequence is not counted, so the caller reads it afresh: E2 82 41
      // gives length 2, and the 41 survives as "A".
      length = i;
      return false;
    }
    lower = 0x80;
    upper = 0xbf;
  }
  length = need + 1;
  return true;
}

void append_utf8_repaired(std::string& out, std::string_view input) {
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t len = 0;
    if (utf8_sequence(input.substr(i), len)) {
      out.append(input.data() + i, len);
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += len;
  }
}

namespace {

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char16_t unit = input[i];
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < input.size() && input[i + 1] >= 0xdc00 &&
        input[i + 1] <= 0xdfff) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_code_point(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xd800) << 10) +
                                 (static_cast<char32_t>(input[i + 1]) - 0xdc00));
      ++i;
    } else if (unit >= 0xd800 && unit <= 0xdfff) {
      append_code_point(out, 0xfffd);
    } else {
      append_code_point(out, unit);
    }
  }
  return out;
}

}  // namespace mirel
