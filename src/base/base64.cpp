/*
 * Converts between bytes and base64 text, four symbols to three bytes, through 24-bit groups.
 * decode handles all groups but the last in a fast plain loop, then examines the last one
 * separately for padding, length and leftover bits, and stops at the first error. encode writes
 * the canonical form that decode accepts. Both rely on one alphabet string, from which the reverse
 * lookup table is computed at compile time.
 */
#include "base/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace mirel::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Outside the range of real symbol values, 0 to 63. The pad character maps to it as well, so '='
// in an early group is reported as an invalid symbol.
constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kTable = make_table();

// The cast matters where char is signed: a byte of 0x80 or more would otherwise be a negative
// index.
std::uint8_t value_of(char c) {
  return kTable[static_cast<unsigned char>(c)];
}

std::unexpected<Error> invalid_symbol(std::size_t offset, char c) {
  return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), offset));
}

}  // namespace

Result<std::string> decode(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  // A lone trailing byte that cannot be part of padding is reported first: it is most often a
  // stray newline, and naming it helps more than a length complaint.
  if (rem == 1 && text[n - 1] != kPad && value_of(text[n - 1]) == kInvalid) {
    return invalid_symbol(n - 1, text[n - 1]);
  }
  // Every complete group but the last is plain data; the last (possibly partial) group may pad.
  const std::size_t body = rem != 0 ? n - rem : (n >= 4 ? n - 4 : 0);
  std::string out;
  out.reserve(n / 4 * 3 + 3);
  // body is a multiple of four: texts of 7 and 8 characters both give 4, leaving 3 or 4 for the
  // last group.
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint8_t v = value_of(text[i + j]);
      if (v == kInvalid) return invalid_symbol(i + j, text[i + j]);
      group = group << 6 | v;
    }
    out.push_back(static_cast<char>(group >> 16));
    out.push_back(static_cast<char>(group >> 8 & 0xff));
    out.push_back(static_cast<char>(group & 0xff));
  }

  std::array<std::uint8_t, 4> symbols{};
  std::size_t count = 0, padding = 0, first_pad = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    char c = text[body + k];
    if (c == kPad) {
      // Padding may only follow at least two symbols of the group.
      if (k < 2) return invalid_symbol(body + k, c);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // The error names the first '=' rather than the symbol after it: "QQ=A" reports byte 61 at
    // offset 2.
    if (padding > 0) return invalid_symbol(body + first_pad, kPad);
    std::uint8_t v = value_of(c);
    if (v == kInvalid) return invalid_symbol(body + k, c);
    last_symbol = c;
    symbols[count++] = v;
  }
  // One symbol holds six bits, less than a byte: "QUJDQ" fails here with length 5.
  if (n != 0 && count < 2) return fail(fmt::format("Invalid input length: {}", body + count));
  // "QQ" and "QQ=" stop here; "QQ==" passes.
  if ((padding + count) % 4 != 0) return fail("Invalid padding");
  if (count == 0) return out;

  // Symbols are packed from the top of 24 bits, with zeros for absent ones. "QQ==" gives 0x410000,
  // one whole byte and 16 unused zero bits, so the result is "A". "QR==" gives 0x411000, whose
  // unused bits are not zero, and is refused with symbol 82 at offset 1.
  std::uint32_t bits = 0;
  for (std::size_t j = 0; j < 4; ++j) bits = bits << 6 | (j < count ? symbols[j] : 0);
  const std::size_t extra = count * 6 / 8;  // whole bytes carried by the last group
  const std::uint32_t unused = 0xffffffu >> (extra * 8);
  if ((bits & unused) != 0) {
    return fail(fmt::format("Invalid last symbol {}, offset {}.",
                            static_cast<unsigned char>(last_symbol), body + count - 1));
  }
  for (std::size_t j = 0; j < extra; ++j) out.push_back(static_cast<char>(bits >> (16 - 8 * j)));
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t g = static_cast<unsigned char>(bytes[i]) << 16 |
                      static_cast<unsigned char>(bytes[i + 1]) << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[g >> s & 63]);
  }
  // One byte left gives two symbols and "==", two give three symbols and "=". The missing low bits
  // are zero, as decode demands.
  if (std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t g = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) g |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[g >> 18 & 63]);
    out.push_back(kAlphabet[g >> 12 & 63]);
    out.push_back(left == 2 ? kAlphabet[g >> 6 & 63] : kPad);
    out.push_back(kPad);
  }
  return out;
}

}  // namespace mirel::base64
