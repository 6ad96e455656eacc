#include "base/glob.hpp"

#include <gtest/gtest.h>

namespace mirel {
namespace {

TEST(Glob, MatchTable) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"main*", "main", true},
      {"main*", "main-settings", true},
      {"*-panel", "left-panel", true},
      {"*-panel", "left-panel-2", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"**x", "yx", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "\xC3\xA9", true},
      {"w?n", "w\xE2\x82\xACn", true},
      {"win[0-9]", "win7", true},
      {"win[0-9]", "winx", false},
      {"win[!0-9]", "winx", true},
      {"win[^0-9]", "win7", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
      {"[*?]x", "*x", true},
      {"[*?]x", "ax", false},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile(c.pattern);
    ASSERT_TRUE(g) << c.pattern << ": " << g.error().message;
    EXPECT_EQ(g->matches(c.label), c.match) << "'" << c.pattern << "' vs '" << c.label << "'";
  }
}

TEST(Glob, CompileErrors) {
  for (const char* pattern : {"[", "[abc", "a[!", "[]", "[z-a]"}) {
    auto g = Glob::compile(pattern);
    EXPECT_FALSE(g) << pattern;
    if (!g) {
      EXPECT_NE(g.error().message.find(pattern), std::string::npos) << g.error().message;
    }
  }
}

TEST(Glob, KeepsItsPatternText) {
  EXPECT_EQ(Glob::compile("main-*")->pattern(), "main-*");
}

}  // namespace
}  // namespace mirel
