#include "base/media_type.hpp"

#include <gtest/gtest.h>

namespace mirel {
namespace {

TEST(MediaType, ParseTable) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    const char* essence;
    Params parameters;
  };
  const Case cases[] = {
      {"plain", "application/json", true, "application/json", {}},
      {"case folded", "Application/JSON", true, "application/json", {}},
      {"outer whitespace", " \t text/plain \r\n", true, "text/plain", {}},
      {"parameter", "text/plain;charset=UTF-8", true, "text/plain", {{"charset", "UTF-8"}}},
      {"parameter name folded",
       "text/plain; CharSet=utf-8",
       true,
       "text/plain",
       {{"charset", "utf-8"}}},
      {"quoted value", "text/plain;x=\"a;b\\\"c\"", true, "text/plain", {{"x", "a;b\"c"}}},
      {"unterminated quote", "text/plain;x=\"abc", true, "text/plain", {{"x", "abc"}}},
      {"trailing backslash in quote", "text/plain;x=\"a\\", true, "text/plain", {{"x", "a\\"}}},
      {"junk after quote dropped", "a/b;x=\"1\"junk;y=2", true, "a/b", {{"x", "1"}, {"y", "2"}}},
      {"first duplicate wins", "a/b;x=1;X=2", true, "a/b", {{"x", "1"}}},
      {"empty value skipped", "a/b;x=;y=1", true, "a/b", {{"y", "1"}}},
      {"name without value", "a/b;x;y=1", true, "a/b", {{"y", "1"}}},
      {"bad name skipped", "a/b;x y=1;z=2", true, "a/b", {{"z", "2"}}},
      {"space before subtype end", "a/b ;x=1", true, "a/b", {{"x", "1"}}},
      {"trailing semicolon", "a/b;", true, "a/b", {}},
      {"no slash", "application", false, "", {}},
      {"empty type", "/json", false, "", {}},
      {"empty subtype", "application/", false, "", {}},
      {"empty subtype before parameter", "text/;x=1", false, "", {}},
      {"space in type", "appli cation/json", false, "", {}},
      {"bad character in subtype", "text/pl@in", false, "", {}},
      {"empty", "", false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse_media_type(c.input);
    ASSERT_EQ(m.has_value(), c.ok);
    if (!m) continue;
    EXPECT_EQ(m->essence(), c.essence);
    EXPECT_EQ(m->parameters, c.parameters);
  }
}

TEST(MediaType, SerialiseQuotesWhatNeedsIt) {
  auto m = parse_media_type("Text/HTML; charset=utf-8; x=\"a b\"; y=\"q\\\"\"");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->serialize(), "text/html;charset=utf-8;x=\"a b\";y=\"q\\\"\"");
  EXPECT_EQ(m->parameter("charset"), "utf-8");
  EXPECT_EQ(m->parameter("missing"), std::nullopt);
}

}  // namespace
}  // namespace mirel
