/*
 * Walks UTF-8 text one sequence at a time and copies valid ones, putting U+FFFD in place of the
 * rest.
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
  // Range of the second byte alone; the narrower cases exclude overlong forms, surrogates and
  // values above U+10FFFF.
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
      // The byte that failed is left for the next call: E2 82 41 gives length 2, then 41 is read
      // as A.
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

}  // namespace mirel
