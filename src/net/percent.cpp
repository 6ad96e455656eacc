/*
 * Percent-encodes text for the URL parser and decodes it again for callers. A table built at
 * compile time holds one byte of flags per input byte, and both the membership test and the
 * encoder shift that entry by the numeric value of the encode set. The encoder also repairs text:
 * a malformed UTF-8 sequence comes out as the encoded replacement character. Decoding uses no
 * table and works on single bytes, so its result need not be valid UTF-8.
 */
#include <array>

#include "net/url.hpp"
#include "net/url_internal.hpp"

namespace mirel::net::detail {
namespace {

// One bit per encode set; bytes 0x80 and above belong to every set.
constexpr std::array<std::uint8_t, 256> make_sets() {
  std::array<std::uint8_t, 256> t{};
  // These bit positions must match the numeric values of EncodeSet, because lookups shift by them.
  // Bit 0 has no name here: only `all` sets it.
  constexpr std::uint8_t frag = 1 << 1, query = 1 << 2, squery = 1 << 3, path = 1 << 4,
                         user = 1 << 5, comp = 1 << 6, form = 1 << 7;
  constexpr std::uint8_t all = 0xff;
  constexpr std::uint8_t from_query = query | squery | path | user | comp | form;
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7e) t[c] = all;
  }
  auto add = [&t](std::string_view chars, std::uint8_t bits) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= bits;
  };
  add(" \"<>`", frag);
  add(" \"#<>", from_query);
  add("'", squery | form);
  add("?^`{}", path | user | comp | form);
  add("/:;=@[\\]|", user | comp | form);
  // '%' belongs to these two sets only, so existing escapes such as "%41" pass through the other
  // sets unchanged.
  add("$%&+,", comp | form);
  add("!'()~", form);
  // The special-query set is the query set plus "'"; the path set does not contain "'".
  return t;
}
constexpr std::array<std::uint8_t, 256> kSets = make_sets();

constexpr char kHex[] = "0123456789ABCDEF";

inline void append_byte_encoded(std::string& out, unsigned char c) {
  const char buf[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(buf, 3);
}

}  // namespace

bool in_encode_set(EncodeSet set, unsigned char c) {
  return (kSets[c] >> static_cast<int>(set)) & 1;
}

void append_encoded(std::string& out, std::string_view input, EncodeSet set) {
  const int bit = static_cast<int>(set);
  std::size_t i = 0;
  const std::size_t n = input.size();
  while (i < n) {
    // Copy runs of bytes that need no encoding in one go.
    std::size_t j = i;
    while (j < n && !((kSets[static_cast<unsigned char>(input[j])] >> bit) & 1)) ++j;
    out.append(input.data() + i, j - i);
    if (j == n) break;
    i = j;
    const auto c = static_cast<unsigned char>(input[i]);
    if (c < 0x80) {
      append_byte_encoded(out, c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Bytes from 0x80 up are in every set, so the run above stops at the first of them. The index
    // moves on by `len` after a failure too, so utf8_sequence must set it to at least 1 there or
    // the loop would not advance.
    if (utf8_sequence(input.substr(i), len)) {
      for (std::size_t k = 0; k < len; ++k) {
        append_byte_encoded(out, static_cast<unsigned char>(input[i + k]));
      }
    } else {
      out.append("%EF%BF%BD");
    }
    i += len;
  }
}

}  // namespace mirel::net::detail

namespace mirel::net {

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    // Both digits must lie inside the input, so a trailing "%4" is kept. Output is not scanned
    // again: "%2541" gives "%41", not "A".
    if (c == '%' && i + 2 < input.size() && detail::is_ascii_hex(input[i + 1]) &&
        detail::is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                      detail::hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace mirel::net
