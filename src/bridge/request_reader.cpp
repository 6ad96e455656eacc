#include "bridge/request_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/json_text.hpp"
#include "base/media_type.hpp"
#include "base/utf8.hpp"

namespace mirel::bridge {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

using platform::header_name_equals;

// The first header of each name the head reads, found in one pass over the request's headers.
struct HeadHeaders {
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> key;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> callback;
  std::optional<std::string_view> error;
  std::optional<std::string_view> document;

  explicit HeadHeaders(const platform::RequestHeaders& headers) {
    for (const auto& [name, value] : headers) {
      std::optional<std::string_view>* slot = slot_for(name);
      if (slot && !*slot) *slot = value;
    }
  }

 private:
  std::optional<std::string_view>* slot_for(std::string_view name) {
    switch (name.size()) {
      case 6:
        return header_name_equals(name, "Origin") ? &origin : nullptr;
      case 12:
        if (header_name_equals(name, "Content-Type")) return &content_type;
        return header_name_equals(name, "Bridge-Error") ? &error : nullptr;
      case 15:
        if (header_name_equals(name, "Bridge-Callback")) return &callback;
        return header_name_equals(name, "Bridge-Document") ? &document : nullptr;
      case 17:
        return header_name_equals(name, "Bridge-Invoke-Key") ? &key : nullptr;
      default:
        return nullptr;
    }
  }
};

// A callback header: absent, not text, or not a number, each with its own text.
Result<CallbackId> read_id(std::optional<std::string_view> value, std::string_view name,
                           std::string_view what) {
  if (!value) return fail(fmt::format("missing {} header", name));
  // Digits are visible text: only a value that is not a number needs the text check.
  if (const auto id = parse_u32(*value)) return *id;
  if (!is_visible_ascii(*value)) {
    return fail(fmt::format("Bridge {} header value must be a string", what));
  }
  return fail(fmt::format("Bridge {} header value must be a numeric string", what));
}

// The bytes of a name that the one-pass decoder copies as they stand: ASCII other than an
// escape ('%') or the start of a query or fragment.
constexpr std::array<bool, 256> kPlainInName = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 0x80; ++c) plain[c] = c != '%' && c != '?' && c != '#';
  return plain;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A web view sends every call from the same few origins: the last one parsed on this thread is
// kept, so most calls share a parsed address instead of parsing the text again.
Result<net::SharedUrl> parse_origin(std::string_view text) {
  thread_local std::string last_text;
  thread_local std::optional<net::SharedUrl> last_url;
  if (last_url && text == last_text) return *last_url;
  auto parsed = net::Url::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  last_text = text;
  last_url = net::SharedUrl(std::move(*parsed));
  return *last_url;
}

}  // namespace

bool is_visible_ascii(std::string_view text) {
  const auto visible = [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); };
  // Eight bytes at a time, the last word overlapping the one before: a word with no byte below
  // 0x20, none equal to 0x7f and none above it is all visible; any other word (a tab, say) is
  // looked at byte by byte.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const auto word_visible = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    const std::uint64_t del = word ^ (kOnes * 0x7f);
    const std::uint64_t is_del = (del - kOnes) & ~del & kHighs;
    if (((word & kHighs) | below_space | is_del) == 0) return true;
    for (std::size_t k = at; k < at + 8; ++k) {
      if (!visible(static_cast<unsigned char>(text[k]))) return false;
    }
    return true;
  };
  const std::size_t n = text.size();
  if (n < 8) {
    for (unsigned char c : text) {
      if (!visible(c)) return false;
    }
    return true;
  }
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    if (!word_visible(i)) return false;
  }
  return n % 8 == 0 || word_visible(n - 8);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Past its leading zeros a number of more than ten digits does not fit, and ten cannot
  // overflow the accumulator.
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Callback ids are mostly ten digits: the first eight are checked and read as one word
    // (the first digit in the lowest byte).
    if (text.size() >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data(), 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      // Each byte is a digit: its high nibble is 3 and its low nibble plus 6 stays below 16.
      if ((word & (kOnes * 0xf0)) != kOnes * 0x30 ||
          (((word & (kOnes * 0x0f)) + kOnes * 0x06) & (kOnes * 0xf0)) != 0) {
        return std::nullopt;
      }
      word &= kOnes * 0x0f;
      word = (word * (10 * 256 + 1)) >> 8;                                       // pairs
      word = ((word & 0x00ff00ff00ff00ffu) * (100 * 65536 + 1)) >> 16;           // fours
      value = ((word & 0x0000ffff0000ffffu) * (10000 * 4294967296u + 1)) >> 32;  // eight
      i = 8;
    }
  }
  for (; i < text.size(); ++i) {
    const auto digit = static_cast<unsigned char>(text[i] - '0');
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

namespace {

// Where the name starts in an "ipc://localhost/{name}" address.
std::size_t name_offset(std::string_view url) {
  constexpr std::string_view kUsual = "ipc://localhost/";  // what the bridge's sender writes
  if (url.starts_with(kUsual)) return kUsual.size();
  std::string_view rest = url;
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
    const auto path_start = rest.find('/');
    rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    rest.remove_prefix(colon + 1);
  }
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return url.size() - rest.size();
}

// The bytes of a word that are not plain in a name (non-ASCII, '%', '?' or '#'): the lowest
// marked byte is the first such byte (bytes above it may be marked falsely).
std::uint64_t unplain_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const auto zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  return (word & kHighs) | zero(word ^ (kOnes * '%')) | zero(word ^ (kOnes * '?')) |
         zero(word ^ (kOnes * '#'));
}

// A name's first part as decoded by `decode_plain_name`.
struct PlainName {
  std::size_t size = 0;  // bytes written
  // Where in the name's text the plain decoder stopped for a byte it cannot take (npos when it
  // decoded the whole name): the general decoder goes on from there.
  std::size_t stopped_at = std::string_view::npos;
};

// Most names arrive as ASCII, with at most ASCII escapes ("plugin%3Aapp%7Cversion"): decoded in
// one pass that also finds the query or fragment, with nothing to repair. Writes the name at
// `out` up to the first byte that needs the general decoder (non-ASCII, or an escape that is
// not one of an ASCII byte).
//
// `out` may be the text's own storage `gap` bytes before `rest` (the name is never longer than
// its text, so writing never overtakes reading, and the text from where the decoder stopped is
// untouched); a separate buffer has a `gap` of at least 8. Either way `out` must have room for
// `rest.size() + 8` bytes, or `rest.size()` when `gap` is at least 8 and `out` is in the same
// storage. Plain runs are copied a word at a time: a whole word is stored even when only its
// first bytes are plain, which reaches at most 7 bytes past the name and, with a gap of 8 or
// more, no byte that has not been read.
PlainName decode_plain_name(std::string_view rest, char* out, std::size_t gap) {
  std::size_t size = 0;
  std::size_t i = 0;
  const std::size_t n = rest.size();
  // Words are read with the first byte lowest.
  constexpr bool kWords = std::endian::native == std::endian::little;
  while (i < n) {
    if (kWords && gap >= 8 && n >= 8) {
      std::uint64_t word;
      std::size_t left = 8;
      if (i + 8 <= n) {
        std::memcpy(&word, rest.data() + i, 8);
      } else {
        // The last word of the text, moved down to start at `i`: zeros, which count as plain,
        // come in above its end.
        std::memcpy(&word, rest.data() + n - 8, 8);
        word >>= 8 * (i + 8 - n);
        left = n - i;
      }
      const std::uint64_t marked = unplain_bytes(word);
      const std::size_t plain =
          marked == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(marked)) / 8;
      std::memcpy(out + size, &word, 8);
      const std::size_t taken = std::min(plain, left);
      size += taken;
      i += taken;
      if (plain >= left) continue;
    } else if (kPlainInName[static_cast<unsigned char>(rest[i])]) {
      out[size++] = rest[i++];
      continue;
    }
    // rest[i] is not plain: the end of the name, an ASCII escape, or the general decoder's.
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c == '?' || c == '#') break;
    const int high = c < 0x80 && i + 2 < n ? hex_value(rest[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(rest[i + 2]) : -1;
    if (low < 0 || high >= 8) return {size, i};
    out[size++] = static_cast<char>(high * 16 + low);
    i += 3;
    gap += 2;
  }
  return {size, std::string_view::npos};
}

// The name whose first part the plain decoder wrote, decoded on from `rest` (where it stopped)
// by the general decoder, with invalid UTF-8 replaced. Decoding is a scan from left to right and
// the plain decoder stops only between escapes, so this is the general decoder's reading of the
// whole name; the first part is ASCII and needs no repair.
std::string general_name(std::string_view first, std::string_view rest) {
  std::string name(first);
  name += net::percent_decode(rest.substr(0, rest.find_first_of("?#")));
  return to_valid_utf8(name);
}

}  // namespace

std::string command_from_url(std::string_view url) {
  const std::string_view rest = url.substr(name_offset(url));
  std::string out;
  PlainName plain;
  // Room for a word stored past the name's end.
  out.resize_and_overwrite(rest.size() + 8, [&rest, &plain](char* name, std::size_t) {
    plain = decode_plain_name(rest, name, 8);
    return plain.size;
  });
  if (plain.stopped_at == std::string_view::npos) return out;
  return general_name(out, rest.substr(plain.stopped_at));
}

std::string take_command_from_url(std::string&& url) {
  const std::size_t offset = name_offset(url);
  const std::string_view rest = std::string_view(url).substr(offset);
  const PlainName plain = decode_plain_name(rest, url.data(), offset);
  if (plain.stopped_at != std::string_view::npos) {
    return general_name(std::string_view(url.data(), plain.size), rest.substr(plain.stopped_at));
  }
  url.resize(plain.size);
  return std::move(url);
}

Result<CallHead> read_request_head(const platform::SchemeRequest& request) {
  return read_request_head(request, command_from_url(std::string_view(request.url)));
}

Result<CallHead> read_request_head(const platform::SchemeRequest& request, std::string command) {
  BodyKind kind = BodyKind::Bytes;
  std::string media_type;  // only an unsupported type needs its text
  const HeadHeaders found(request.headers);
  const std::optional<std::string_view> content_type = found.content_type;
  // The two types the bridge's own sender writes, as it writes them, need no parsing.
  if (content_type && *content_type == "application/json") {
    kind = BodyKind::Json;
  } else if (content_type && *content_type == "application/octet-stream") {
    kind = BodyKind::Bytes;
  } else if (content_type && is_visible_ascii(*content_type)) {
    const auto parsed = parse_media_type(*content_type);
    if (!parsed) return fail("unknown content type");
    const std::string essence = parsed->essence();
    media_type = std::string(trim(content_type->substr(0, content_type->find(';'))));
    if (essence == "application/octet-stream") {
      kind = BodyKind::Bytes;
    } else if (essence == "application/json") {
      kind = BodyKind::Json;
    } else {
      kind = BodyKind::Unsupported;
    }
  }

  const std::optional<std::string_view> key = found.key;
  if (!key) return fail("missing Bridge-Invoke-Key header");
  if (!is_visible_ascii(*key)) return fail("Bridge invoke key header value must be a string");

  const std::optional<std::string_view> origin = found.origin;
  if (!origin) return fail("missing Origin header");
  if (!is_visible_ascii(*origin)) return fail("Origin header value must be a string");
  auto caller = parse_origin(*origin);
  if (!caller) return fail("Origin header is not a valid URL");

  auto callback = read_id(found.callback, "Bridge-Callback", "callback");
  if (!callback) return std::unexpected(callback.error());
  auto error = read_id(found.error, "Bridge-Error", "error");
  if (!error) return std::unexpected(error.error());

  return CallHead{std::move(command),
                  kind,
                  std::move(media_type),
                  *key,
                  std::move(*caller),
                  *callback,
                  *error,
                  std::string(found.document.value_or(std::string_view{}))};
}

bool is_empty_object_body(const CallHead& head, const std::optional<std::string>& body) {
  return head.body_kind == BodyKind::Json && (!body || body->empty() || *body == "{}");
}

Result<CallBody> read_request_body(const CallHead& head, const std::optional<std::string>& body) {
  switch (head.body_kind) {
    case BodyKind::Bytes:
      return CallBody{Bytes{body.value_or(std::string{})}};
    case BodyKind::Json: {
      // An empty object made directly: `json::object()` goes through the initializer-list path.
      if (is_empty_object_body(head, body)) {
        return CallBody{nlohmann::json(nlohmann::json::value_t::object)};
      }
      auto parsed = parse_json(*body);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      return CallBody{std::move(*parsed)};
    }
    case BodyKind::Unsupported:
      break;
  }
  return fail(fmt::format("content type {} is not implemented", head.media_type));
}

Result<BridgeCall> read_scheme_request(const platform::SchemeRequest& request) {
  auto head = read_request_head(request);
  if (!head) return std::unexpected(head.error());
  auto body = read_request_body(*head, request.body);
  if (!body) return std::unexpected(body.error());
  return BridgeCall{std::move(head->command),      head->callback,           head->error,
                    std::move(head->caller_url),   std::move(*body),         request.headers,
                    std::string(head->invoke_key), std::move(head->document)};
}

}  // namespace mirel::bridge
