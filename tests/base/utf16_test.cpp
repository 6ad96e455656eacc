// UTF-16 to UTF-8, unpaired surrogates repaired rather than the whole text lost.
#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace mirel {
namespace {

TEST(Utf16ToUtf8, PairsBecomeOneCodePointAndLoneSurrogatesReplacementCharacters) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string output;
  };
  // The bytes ef bf bd are U+FFFD, one for each unpaired surrogate, so a reversed pair gives two.
  // The literal before "b" is split because b is a hex digit and would extend the escape. The NUL
  // case passes explicit lengths, or both strings would end after "a".
  const std::vector<Case> cases = {
      {"ascii", u"{\"a\":1}", "{\"a\":1}"},
      {"two and three bytes", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {"a pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"lone high", std::u16string(u"a") + char16_t(0xd83d) + u"b",
       "a\xef\xbf\xbd"
       "b"},
      {"lone low", std::u16string(u"a") + char16_t(0xde00), "a\xef\xbf\xbd"},
      {"high at the end", std::u16string(1, char16_t(0xd800)), "\xef\xbf\xbd"},
      {"reversed pair", std::u16string{char16_t(0xde00), char16_t(0xd83d)},
       "\xef\xbf\xbd\xef\xbf\xbd"},
      {"NUL kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_to_utf8(c.input), c.output);
  }
}

}  // namespace
}  // namespace mirel
