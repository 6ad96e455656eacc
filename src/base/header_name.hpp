// Header field names, which compare without regard to ASCII case.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace mirel {

// Equality of header names: ASCII letters compared without regard to case. Inline: most calls
// compare against a constant name, and the length check alone settles most of them.
inline bool header_name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const auto bytes_equal = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (a[i] != b[i] && lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  };
  // Eight bytes at a time, the last word overlapping the one before. Names usually arrive as
  // the sender wrote them, so equal words settle most of a lookup; words that differ other than
  // in the case bit differ in any case; only the rest are compared byte by byte.
  constexpr std::uint64_t kCaseBits = 0x2020202020202020u;
  const auto words_equal = [&](std::size_t at) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, a.data() + at, 8);
    std::memcpy(&wb, b.data() + at, 8);
    if (wa == wb) return true;
    return (wa | kCaseBits) == (wb | kCaseBits) && bytes_equal(at, at + 8);
  };
  const std::size_t n = a.size();
  if (n < 8) return bytes_equal(0, n);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    if (!words_equal(i)) return false;
  }
  return n % 8 == 0 || words_equal(n - 8);
}

}  // namespace mirel
