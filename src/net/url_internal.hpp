// Pieces of the URL parser shared with URL Pattern canonicalisation. Not part of the public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace mirel::net::detail {

// The percent-encode sets, each a superset of the one before it (except kFragment, which sits
// beside kQuery on top of kC0Control).
enum class EncodeSet : std::uint8_t {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

bool in_encode_set(EncodeSet set, unsigned char c);

// Appends `input` percent-encoded with `set`. The input is read as UTF-8; an invalid sequence
// stands for U+FFFD, as if the text had been decoded first.
void append_encoded(std::string& out, std::string_view input, EncodeSet set);

using mirel::utf8_sequence;

using mirel::append_utf8_repaired;

// Special schemes and their default ports (-1: none; file has none).
bool is_special_scheme(std::string_view scheme);
int default_port(std::string_view scheme);

enum class HostKind : std::uint8_t { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

// The host parser: appends the serialised host to `out`. Returns nullptr on success, else the
// failure's short message. `opaque` is true for hosts of non-special URLs.
const char* parse_host(std::string_view input, bool opaque, std::string& out,
                       HostKind* kind = nullptr);

// The IPv6 parser and serialiser (without brackets). Returns nullptr on success.
const char* parse_ipv6(std::string_view input, std::uint16_t (&pieces)[8]);
void append_ipv6(std::string& out, const std::uint16_t (&pieces)[8]);

// Appends the path parsed from `input` to `out`, whose path begins at `path_start` (the path
// there is a serialised list: "/seg/seg"). Stops at '?' or '#' unless `whole_input` is set, and
// returns the index in `input` where it stopped. `special` and `file` describe the URL's scheme.
std::size_t parse_path(std::string& out, std::size_t path_start, std::string_view input,
                       bool special, bool file, bool whole_input);

// Appends an opaque path parsed from `input`; stops at '?' or '#' and returns where.
std::size_t parse_opaque_path(std::string& out, std::string_view input);

// Removes the last path segment of the path starting at `path_start`, keeping a lone
// normalised drive letter of a file URL.
void shorten_path(std::string& out, std::size_t path_start, bool file);
bool is_normalized_drive_letter(std::string_view s);
// True when `s` starts with a drive letter followed by the end or one of "/\?#".
bool starts_with_drive_letter(std::string_view s);

inline bool is_ascii_alpha(unsigned char c) {
  return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
inline bool is_ascii_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c;
}
inline int hex_value(unsigned char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

}  // namespace mirel::net::detail
