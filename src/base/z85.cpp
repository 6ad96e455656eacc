/*
 * Converts between bytes and base-85 text in independent groups of four bytes and five characters.
 * Either direction rejects a wrong length before it starts.
 */
#include "base/z85.hpp"

#include <array>
#include <cstdint>

namespace mirel::z85 {
namespace {

constexpr std::array<int, 256> make_decoder() {
  std::array<int, 256> table{};
  // -1 marks characters outside the alphabet, since 0 is a real digit.
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}
constexpr auto kDecoder = make_decoder();

}  // namespace

std::optional<std::string> encode(std::span<const std::byte> data) {
  if (data.size() % 4 != 0) return std::nullopt;
  std::string out(data.size() / 4 * 5, '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = value << 8 | std::to_integer<std::uint32_t>(data[i + k]);
    // Division yields the last digit first, so the group is filled from its end: value 86 gives
    // 00011.
    for (int k = 4; k >= 0; --k) {
      o[k] = kAlphabet[value % 85];
      value /= 85;
    }
    o += 5;
  }
  return out;
}

std::optional<std::vector<std::byte>> decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<std::byte> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      const int digit = kDecoder[static_cast<unsigned char>(text[i + k])];
      if (digit < 0) return std::nullopt;
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, hence the wide type and
    // this check.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    }
  }
  return out;
}

}  // namespace mirel::z85
