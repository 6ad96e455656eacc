// Reading a POST on the "ipc" scheme: every text of the reading rules, in order.
#include "bridge/request_reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.hpp"
#include "net/url.hpp"

namespace mirel::bridge {
namespace {

using platform::Headers;

// Checks how a request on the scheme becomes a call: headers, body and address are read into the
// call's fields, or a failed check gives its error text. good_headers() is a set that reads
// without error, and with() changes one header of it, so a case differs from a good request in a
// known place. Later tests take the helpers for command names, numbers and visible text on their
// own, against tables and against simpler readings of random input. The random sequences start
// from fixed states, so a failing run can be repeated.
Headers good_headers() {
  return {{"Content-Type", "application/json"},
          {"Bridge-Invoke-Key", "k"},
          {"Origin", "https://notes.example"},
          {"Bridge-Callback", "1"},
          {"Bridge-Error", "2"}};
}

// Names are compared exactly, case included. A value replaces the header's value in place, or is
// appended if the name is absent; nullopt removes the header, and does nothing if it is absent.
Headers with(std::string_view name, std::optional<std::string> value) {
  Headers headers = good_headers();
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (it->first == name) {
      if (value) {
        it->second = *value;
      } else {
        headers.erase(it);
      }
      // Returning at once matters after the erase: it has invalidated the iterator, which the loop
      // would otherwise advance.
      return headers;
    }
  }
  if (value) headers.emplace_back(std::string(name), *value);
  return headers;
}

struct Case {
  const char* name;
  Headers headers;
  std::optional<std::string> body;
  const char* error;  // null: reads
};

TEST(RequestReader, FailureTextsInOrder) {
  // Text and number are separate checks: "1\n" fails as text, while "-7", "+" and the empty value
  // pass that check and fail as numbers. The key "k\xc3\xa9" is valid UTF-8 and still refused,
  // since bytes from 0x80 up do not count as text here. The unsupported type is quoted in the
  // sender's own case but without its parameters.
  const Case cases[] = {
      {"unknown content type", with("Content-Type", "not a type"), "{}", "unknown content type"},
      {"key missing", with("Bridge-Invoke-Key", std::nullopt), "{}",
       "missing Bridge-Invoke-Key header"},
      {"key checked before origin",
       [] {
         auto h = with("Bridge-Invoke-Key", std::nullopt);
         // with() changes a single header, so the second one is removed by hand. With both gone,
         // the key's text must win, which fixes the order of the two checks.
         std::erase_if(h, [](auto& p) { return p.first == "Origin"; });
         return h;
       }(),
       "{}", "missing Bridge-Invoke-Key header"},
      {"key not text", with("Bridge-Invoke-Key", "k\x01"), "{}",
       "Bridge invoke key header value must be a string"},
      {"key with a high byte", with("Bridge-Invoke-Key", "k\xc3\xa9"), "{}",
       "Bridge invoke key header value must be a string"},
      {"origin missing", with("Origin", std::nullopt), "{}", "missing Origin header"},
      {"origin not text", with("Origin", "https://a\x7f"), "{}",
       "Origin header value must be a string"},
      {"origin relative", with("Origin", "/relative"), "{}", "Origin header is not a valid URL"},
      {"origin null", with("Origin", "null"), "{}", "Origin header is not a valid URL"},
      {"callback missing", with("Bridge-Callback", std::nullopt), "{}",
       "missing Bridge-Callback header"},
      {"callback not text", with("Bridge-Callback", "1\n"), "{}",
       "Bridge callback header value must be a string"},
      {"callback negative", with("Bridge-Callback", "-7"), "{}",
       "Bridge callback header value must be a numeric string"},
      {"callback too large", with("Bridge-Callback", "4294967296"), "{}",
       "Bridge callback header value must be a numeric string"},
      {"callback empty", with("Bridge-Callback", ""), "{}",
       "Bridge callback header value must be a numeric string"},
      {"callback plus only", with("Bridge-Callback", "+"), "{}",
       "Bridge callback header value must be a numeric string"},
      {"error missing", with("Bridge-Error", std::nullopt), "{}", "missing Bridge-Error header"},
      {"error not text", with("Bridge-Error", "\x80"), "{}",
       "Bridge error header value must be a string"},
      {"error not a number", with("Bridge-Error", "0x10"), "{}",
       "Bridge error header value must be a numeric string"},
      {"text/plain", with("Content-Type", "text/plain"), "hi",
       "content type text/plain is not implemented"},
      {"type named as sent", with("Content-Type", "Text/Plain; charset=utf-8"), "hi",
       "content type Text/Plain is not implemented"},
  };
  for (const auto& c : cases) {
    // The address is well formed and the same for every case, so the error can only come from the
    // headers or the body.
    platform::SchemeRequest request{.method = "POST",
                                    .url = "ipc://localhost/plugin%3Aapp%7Cversion",
                                    .headers = platform::RequestHeaders(c.headers),
                                    .body = c.body};
    const auto call = read_scheme_request(request);
    ASSERT_FALSE(call.has_value()) << c.name;
    EXPECT_EQ(call.error().message, c.error) << c.name;
  }
}

TEST(RequestReader, BadJsonGivesTheReadersText) {
  platform::SchemeRequest request{.method = "POST",
                                  .url = "ipc://localhost/x",
                                  .headers = platform::RequestHeaders(good_headers()),
                                  .body = "{oops"};
  const auto call = read_scheme_request(request);
  ASSERT_FALSE(call.has_value());
  // Just a fragment is compared, because the rest of the text is the JSON reader's own wording.
  EXPECT_NE(call.error().message.find("parse error"), std::string::npos) << call.error().message;
}

TEST(RequestReader, ReadsAWellFormedCall) {
  struct Read {
    const char* name;
    Headers headers;
    std::optional<std::string> body;
    CallBody expected;
  };
  // The content type picks the form of the body. JSON with an empty or absent body becomes {}, not
  // a parse error. An absent type, or one with a control byte, gives bytes, so the lone "{" is
  // never parsed. The byte string states its length of 2, because a plain literal would end at its
  // leading zero byte.
  const Read cases[] = {
      {"json body", good_headers(), R"({"a":1})", nlohmann::json{{"a", 1}}},
      {"empty json body is the empty object", good_headers(), "", nlohmann::json::object()},
      {"no json body is the empty object", good_headers(), std::nullopt, nlohmann::json::object()},
      {"json type is case-insensitive", with("Content-Type", "Application/JSON"), "[1]",
       nlohmann::json::array({1})},
      {"bytes", with("Content-Type", "application/octet-stream"), std::string("\0\xff", 2),
       Bytes{std::string("\0\xff", 2)}},
      {"no type is bytes", with("Content-Type", std::nullopt), "raw", Bytes{"raw"}},
      {"a type with control bytes is bytes", with("Content-Type", "application/json\x01"), "{",
       Bytes{"{"}},
  };
  for (const auto& c : cases) {
    platform::SchemeRequest request{.method = "POST",
                                    .url = "ipc://localhost/cmd",
                                    .headers = platform::RequestHeaders(c.headers),
                                    .body = c.body};
    const auto call = read_scheme_request(request);
    ASSERT_TRUE(call.has_value()) << c.name << ": " << call.error().message;
    // Variants are equal only if they hold the same alternative, so this also checks that the body
    // was read as JSON or as bytes.
    EXPECT_EQ(call->body, c.expected) << c.name;
  }
}

TEST(RequestReader, HeaderValuesAndNames) {
  Headers headers = with("Bridge-Callback", "+7");
  headers.emplace_back("X-Extra", "yes");
  platform::SchemeRequest request{.method = "POST",
                                  .url = "ipc://localhost/plugin%3Aevent%7Clisten?ignored#too",
                                  .headers = platform::RequestHeaders(headers),
                                  .body = "{}"};
  const auto call = read_scheme_request(request);
  ASSERT_TRUE(call.has_value()) << call.error().message;
  EXPECT_EQ(call->command, "plugin:event|listen");
  EXPECT_EQ(call->callback, 7u);
  EXPECT_EQ(call->error, 2u);
  EXPECT_EQ(call->invoke_key, "k");
  // The Origin header has no path; the final slash comes from writing out the parsed URL.
  EXPECT_EQ(call->caller_url->href(), "https://notes.example/");
  // On an empty list, size() - 1 below would wrap round to a huge index, so the test must stop
  // here first.
  ASSERT_FALSE(call->headers.empty());
  EXPECT_EQ(call->headers[call->headers.size() - 1],
            (platform::RequestHeaders::Field{"X-Extra", "yes"}));
}

TEST(RequestReader, CommandNames) {
  // The name ends at the first "?" or "#", whichever comes earlier, and the host plays no part.
  // Incomplete or non-hex escapes stay as they are. Bytes that are not valid UTF-8 become U+FFFD:
  // one for a lone %C3, three for the surrogate's three bytes. Some expected texts are split in
  // two literals because a \x escape takes in every hex digit that follows, so "\xbd" directly
  // before "b" would be read as one longer escape.
  const std::pair<const char*, const char*> cases[] = {
      {"ipc://localhost/plugin%3Ashell%7Copen", "plugin:shell|open"},
      {"ipc://anything/version", "version"},
      {"ipc://localhost/", ""},
      {"ipc://localhost/%E2%9C%93", "\xe2\x9c\x93"},
      {"ipc://localhost/a%FFb",
       "a\xef\xbf\xbd"
       "b"},
      {"ipc://localhost/%C3", "\xef\xbf\xbd"},
      {"ipc://localhost/%ED%A0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"ipc://localhost/%F0%9F%98%80", "\xf0\x9f\x98\x80"},
      {"ipc://localhost/%zz", "%zz"},
      {"ipc://localhost/plugin%3aapp%7cversion", "plugin:app|version"},
      {"ipc://localhost/a%4", "a%4"},
      {"ipc://localhost/a%", "a%"},
      {"ipc://localhost/%41%", "A%"},
      {"ipc://localhost/%7F%80", "\x7f\xef\xbf\xbd"},
      {"ipc://localhost/a%3Ab?c%41#d", "a:b"},
      {"ipc://localhost/a#b?c", "a"},
      {"ipc://localhost/\xc3\xa9%41?%42",
       "\xc3\xa9"
       "A"},
      {"ipc://localhost/%E2%9C%93#%41", "\xe2\x9c\x93"},
  };
  for (const auto& [url, command] : cases) {
    EXPECT_EQ(command_from_url(url), command) << url;
    // Decoded over the address's own text: the same name, whatever the escapes did to the
    // distance between where a byte is read and where it is written.
    EXPECT_EQ(take_command_from_url(std::string(url)), command) << url;
  }
}

// Random names of plain runs, escapes (good, bad, of ASCII and not), non-ASCII bytes and the
// query and fragment marks, at every distance from a word's edge: both decoders (into a buffer
// of their own, and over the address's text from in front of the name) read each one as the
// general decoder reads the whole text.
TEST(RequestReader, CommandNamesAgainstTheGeneralDecoder) {
  const char* const pieces[] = {"a",    "plugin",    "|",   ":",        "%3A",  "%7c",
                                "%41",  "%E2%9C%93", "%C3", "%FF",      "%4",   "%",
                                "%zz",  "?",         "#",   "\xc3\xa9", "\x80", "0123456789abcdef",
                                "_-.~", "%2F",       "%25"};
  // Covers addresses with a host, with a scheme only, and with neither.
  const char* const prefixes[] = {"ipc://localhost/", "ipc://x/", "ipc:", "", "/"};
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    std::string name;
    // Zero to eight pieces, so the empty name is drawn too.
    const int count = static_cast<int>(random() % 9);
    for (int k = 0; k < count; ++k) name += pieces[random() % std::size(pieces)];
    const std::string prefix = prefixes[random() % std::size(prefixes)];
    const std::string url = prefix + name;
    // The name is cut before it is decoded, so escapes behind a mark play no part. Without a mark,
    // find_first_of gives npos and substr keeps the whole name.
    const std::string expected = to_valid_utf8(
        net::percent_decode(std::string_view(name).substr(0, name.find_first_of("?#"))));
    // Without a scheme of its own, a colon in the name would be read as the end of one.
    if ((prefix.empty() || prefix == "/") && name.find(':') != std::string::npos) continue;
    EXPECT_EQ(command_from_url(url), expected) << url;
    EXPECT_EQ(take_command_from_url(std::string(url)), expected) << url;
  }
}

TEST(RequestReader, CallbackNumbers) {
  // One leading plus and any number of leading zeros are allowed, up to the value 4294967295;
  // length alone therefore cannot decide, as the 22-digit text with that value shows. ":" and "/"
  // are the characters right after "9" and right before "0", so they probe both ends of the digit
  // range.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"0", 0u},
      {"+7", 7u},
      {"4294967295", 4294967295u},
      {"0000000000004294967295", 4294967295u},
      {"00000000000", 0u},
      {"4294967296", std::nullopt},
      {"10000000000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"1 ", std::nullopt},
      {"00x", std::nullopt},
      {"12345678", 12345678u},
      {"98765432", 98765432u},
      {"3021402712", 3021402712u},
      {"1000000000", 1000000000u},
      {"999999999", 999999999u},
      {"1234567:", std::nullopt},
      {"1234/678", std::nullopt},
      {"x2345678", std::nullopt},
      {"12345678x", std::nullopt},
      {"1234\x80"
       "678",
       std::nullopt},
  };
  // The comparison is between optionals, so a refused text is not mistaken for the number 0.
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_u32(text), value) << text;
}

// The word-at-a-time reading agrees with digit-by-digit reading on numbers of every length, with
// one byte of any value put anywhere.
TEST(RequestReader, CallbackNumbersAgreeWithAPlainReading) {
  const auto plain = [](std::string_view text) -> std::optional<std::uint32_t> {
    // Removes a single plus; in "++1" the second one then fails the digit check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after each digit, so the value is at most 4294967295 before the next step, and ten
      // times that plus 9 still fits in 64 bits. Checking only at the end could let a long number
      // wrap round to a small one.
      if (value > 0xffffffffu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  };
  // Must not be zero: the shifts and XORs below would then yield zero for ever.
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 20000; ++round) {
    // The bound runs from 2^0 to 2^39, so short numbers are as well covered as long ones, and some
    // exceed a u32. The largest have twelve digits.
    std::string text = std::to_string(next() % (std::uint64_t{1} << (next() % 40)));
    // Zero to three zeros in front change the length and the position of the digits within a word,
    // but not the value.
    if (round % 3 == 0) text.insert(0, std::string(next() % 4, '0'));
    // The text has at least one digit, so the remainder by its size is defined. The new byte may
    // itself be a digit or a leading plus, so some changed texts are still numbers.
    if (round % 2 == 0) text[next() % text.size()] = static_cast<char>(next() % 256);
    EXPECT_EQ(parse_u32(text), plain(text)) << text;
  }
}

// Header values are checked eight bytes at a time: every refused byte is refused wherever it
// sits in a word or in the tail, and a tab passes anywhere.
TEST(RequestReader, VisibleTextAtEveryPosition) {
  // Nineteen bytes make two full words and a tail of three, so the loop below reaches both kinds
  // of position.
  const std::string base(19, 'a');
  EXPECT_TRUE(is_visible_ascii(base));
  // Space and "~" are the lowest and highest visible characters, and this text is shorter than one
  // word.
  EXPECT_TRUE(is_visible_ascii(" ~!0Az"));
  for (std::size_t at = 0; at < base.size(); ++at) {
    // The bytes sit at the edges of the rule: 0x1f is just below space, 0x7f just above "~", and
    // 0x80 and 0xff are the first and last with the high bit set.
    for (const char refused : {'\0', '\x1f', '\n', '\x7f', '\x80', '\xff'}) {
      // A fresh copy each time leaves exactly one bad byte, so a refusal can only be due to that
      // position.
      std::string text = base;
      text[at] = refused;
      EXPECT_FALSE(is_visible_ascii(text)) << at << " " << int(refused);
    }
    std::string text = base;
    // A tab lies below space like the refused control bytes, so a plain range check would wrongly
    // turn it away.
    text[at] = '\t';
    EXPECT_TRUE(is_visible_ascii(text)) << at;
  }
}

}  // namespace
}  // namespace mirel::bridge
