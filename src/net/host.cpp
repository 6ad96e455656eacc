// Host parsing: domains (through ICU's UTS #46 mapping), IPv4 in all its number forms, IPv6 and
// opaque hosts.
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "net/url.hpp"
#include "net/url_internal.hpp"

namespace mirel::net::detail {
namespace {

constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainChar = "invalid domain character";
constexpr const char* kInvalidIdn = "invalid international domain name";

constexpr std::uint8_t kForbiddenHost = 1, kForbiddenDomain = 2;

// Gives each byte value two independent bits, one for opaque hosts and one for domains. The domain
// set holds the whole opaque set and more.
constexpr std::array<std::uint8_t, 256> make_forbidden() {
  std::array<std::uint8_t, 256> t{};
  // The length is spelled out because the list begins with a NUL; a view built from the bare
  // literal would be empty.
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
    t[c] = kForbiddenHost | kForbiddenDomain;
  }
  for (int c = 0; c <= 0x1f; ++c) t[c] |= kForbiddenDomain;
  // A domain has its escapes decoded before the check, so a '%' left over is refused; an opaque
  // host keeps its escapes and may hold one.
  t['%'] |= kForbiddenDomain;
  t[0x7f] |= kForbiddenDomain;
  return t;
}
constexpr std::array<std::uint8_t, 256> kForbidden = make_forbidden();

bool is_forbidden_host(unsigned char c) {
  return kForbidden[c] & kForbiddenHost;
}
bool is_forbidden_domain(unsigned char c) {
  return kForbidden[c] & kForbiddenDomain;
}

// The standard's flags: CheckHyphens false, CheckBidi true, CheckJoiners true,
// UseSTD3ASCIIRules false, Transitional_Processing false, VerifyDnsLength false. ICU always
// reports hyphen and length problems; those bits are ignored below.
const UIDNA* uts46() {
  // Opened on first use, with C++ guarding against concurrent callers. A failed open stays null,
  // so later domain_to_ascii calls fail as well.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_FAILURE(status) ? nullptr : p;
  }();
  return idna;
}

constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Whether a label of an ASCII domain starts with "xn--" in any case.
bool has_punycode_label(std::string_view domain) {
  // Running while start equals the size visits the empty label after a trailing dot; start then
  // moves one past the end and the loop stops.
  for (std::size_t start = 0; start <= domain.size();) {
    const std::size_t end = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, end - start);
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Appends to out and, on failure, cuts it back to its old length, so parse_host can return the
// error at once.
const char* domain_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return kInvalidIdn;
  if (domain.size() > 0x7fffffff) return kInvalidIdn;
  const std::size_t start = out.size();
  // A first guess: 104 bytes for a 10-byte name. On overflow n is the length ICU needs, and the
  // second attempt uses n + 1.
  std::size_t capacity = domain.size() * 4 + 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + capacity);
    // Reset for each attempt, since ICU functions do nothing when status already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data() + start, static_cast<int32_t>(capacity), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = static_cast<std::size_t>(n) + 1;
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) {
      out.resize(start);
      return kInvalidIdn;
    }
    out.resize(start + static_cast<std::size_t>(n));
    // A name can map to nothing, for example a lone soft hyphen, and a domain must not be empty.
    if (n == 0) return kInvalidIdn;
    return nullptr;
  }
  out.resize(start);
  return kInvalidIdn;
}

// Parses one IPv4 part. Returns false on failure; `value` saturates above 2^32.
bool parse_ipv4_number(std::string_view s, std::uint64_t& value) {
  if (s.empty()) return false;
  // The prefix picks the radix: "0x1f" is 31 and "010" is 8. A lone "0" stays decimal, and "0x"
  // has no digits left and yields 0.
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return false;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c) || c - '0' >= radix) return false;
      digit = c - '0';
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffull) value = 0x100000000ull;  // saturate; only "too big" matters
  }
  return true;
}

// Decides whether a host must be IPv4, by its last label alone: "a.1" counts and then fails in
// parse_ipv4 instead of passing as a domain.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // the whole input was "."
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  std::uint64_t ignored;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         parse_ipv4_number(last, ignored);
}

const char* parse_ipv4(std::string_view s, std::uint32_t& address) {
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = s.find('.', pos);
    const std::string_view part =
        s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // Tested before parsing, so a fifth part cannot be written past the array.
    if (count == 4) return kInvalidIpv4;
    if (!parse_ipv4_number(part, numbers[count])) return kInvalidIpv4;
    ++count;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return kInvalidIpv4;
  }
  // The last part fills all bytes the others leave: with "127.1" count is 2, the limit is 2^24,
  // and 127 shifted by 24 plus 1 gives 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return kInvalidIpv4;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(ipv4);
  return nullptr;
}

void append_ipv4(std::string& out, std::uint32_t address) {
  char buf[16];
  char* p = buf;
  for (int i = 3; i >= 0; --i) {
    unsigned v = (address >> (8 * i)) & 0xff;
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    // Testing v, not the tens digit, keeps an inner zero: 105 prints all three digits.
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    if (i) *p++ = '.';
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

const char* parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host(static_cast<unsigned char>(c))) return kInvalidDomainChar;
  }
  append_encoded(out, input, EncodeSet::kC0Control);
  return nullptr;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// Fills slots left to right from the text between the brackets. piece_index is the next slot and
// compress the slot after "::", or -1 if none was seen. address may be partly filled on failure.
const char* parse_ipv6(std::string_view input, std::uint16_t (&address)[8]) {
  // Zeros are needed for the gap "::" leaves and for the embedded IPv4 numbers, which build on the
  // slot's old value.
  std::memset(address, 0, sizeof address);
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return kInvalidIpv6;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return kInvalidIpv6;
    if (at(p) == ':') {
      if (compress != -1) return kInvalidIpv6;
      ++p;
      // "::" uses up a slot itself, so it stands for at least one zero piece.
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Four digits keep value within 16 bits; a fifth stays unread and is refused below.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return kInvalidIpv6;
      // The digits just read as hex begin a dotted IPv4 tail, so they are read again as decimal.
      // The tail fills two slots and must start at slot 6 or before.
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return kInvalidIpv6;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return kInvalidIpv6;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return kInvalidIpv6;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return kInvalidIpv6;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return kInvalidIpv6;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return kInvalidIpv6;
      // Leaves before the hex store below, which would write value into the slot after the tail,
      // perhaps past the array.
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return kInvalidIpv6;
    } else if (at(p) != -1) {
      return kInvalidIpv6;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // The pieces written after "::" sit right behind it and are swapped to the end, last one
    // first. For "1::2", compress is 2, the 2 lies in slot 2 and swaps is 1, so slots 2 and 7
    // trade places.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return kInvalidIpv6;
  }
  return nullptr;
}

void append_ipv6(std::string& out, const std::uint16_t (&address)[8]) {
  // Compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  constexpr char kHexLower[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // The piece before the run has already written its colon, so one more makes "::": 1, six
      // zeros and 2 give "1:", ":" and "2". At slot 0 both are needed.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 15;
      if (digit != 0 || started || shift == 0) {
        buf[len++] = kHexLower[digit];
        started = true;
      }
    }
    out.append(buf, static_cast<std::size_t>(len));
    if (i != 7) out.push_back(':');
  }
}

// Appends the host in its normal form to out; on an error out is back at its old length. Brackets
// are tested first, so IPv6 is read the same way for opaque and other hosts. kind may be null.
const char* parse_host(std::string_view input, bool opaque, std::string& out, HostKind* kind) {
  auto set_kind = [kind](HostKind k) {
    if (kind) *kind = k;
  };
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    std::uint16_t pieces[8];
    if (const char* err = parse_ipv6(input.substr(1, input.size() - 2), pieces)) return err;
    out.push_back('[');
    append_ipv6(out, pieces);
    out.push_back(']');
    set_kind(HostKind::kIpv6);
    return nullptr;
  }
  if (opaque) {
    set_kind(input.empty() ? HostKind::kEmpty : HostKind::kOpaque);
    return parse_opaque_host(input, out);
  }
  if (input.empty()) return "empty host";
  const std::size_t start = out.size();
  // An ASCII domain without a Punycode label is only lower-cased; anything else goes through the
  // UTS #46 mapping, which also checks Punycode labels. The engine refuses a host such as "xn--"
  // (an empty encoding) or "xn--abc-" (an encoding of plain ASCII), and so must the permission
  // check: an address the engine never produces must not be read as some host here.
  const bool has_percent = input.find('%') != std::string_view::npos;
  std::string decoded;
  std::string_view domain = input;
  // Decoding comes before the ASCII test, so "ex%41mple" becomes "exAmple" and is then
  // lower-cased. The decoded bytes need not be valid UTF-8, hence the repair.
  if (has_percent) {
    std::string raw = percent_decode(input);
    append_utf8_repaired(decoded, raw);
    domain = decoded;
  }
  if (is_ascii(domain) && !has_punycode_label(domain)) {
    out.resize(start + domain.size());
    char* w = out.data() + start;
    for (char c : domain) *w++ = ascii_lower(c);
  } else {
    std::string repaired;
    if (!has_percent) {
      append_utf8_repaired(repaired, input);
      domain = repaired;
    }
    if (const char* err = domain_to_ascii(domain, out)) return err;
  }
  // Checks the final text, since decoding or mapping can bring in such characters: "a%2Fb" has
  // become "a/b" and is refused here.
  for (std::size_t i = start; i < out.size(); ++i) {
    if (is_forbidden_domain(static_cast<unsigned char>(out[i]))) {
      out.resize(start);
      return kInvalidDomainChar;
    }
  }
  const std::string_view ascii(out.data() + start, out.size() - start);
  if (ends_in_a_number(ascii)) {
    std::uint32_t address = 0;
    const char* err = parse_ipv4(ascii, address);
    out.resize(start);
    if (err) return err;
    append_ipv4(out, address);
    set_kind(HostKind::kIpv4);
    return nullptr;
  }
  set_kind(HostKind::kDomain);
  return nullptr;
}

}  // namespace mirel::net::detail
