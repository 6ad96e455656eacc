// URL Pattern as the permission check uses it, plus the ECMAScript regular-expression
// translation, which the conformance data exercises only lightly.
#include "net/url_pattern.hpp"

#include <gtest/gtest.h>

#include "net/url_pattern_internal.hpp"

namespace mirel::net {
namespace {

TEST(UrlPattern, OriginPatternAgainstCallerUrls) {
  auto p = UrlPattern::create("https://*.example.com/*");
  ASSERT_TRUE(p) << p.error().message;
  struct Case {
    const char* url;
    bool match;
  };
  const Case cases[] = {
      {"https://app.example.com/notes/1", true},
      {"https://a.b.example.com/", true},
      {"https://APP.Example.com/x?y#z", true},
      {"https://app.example.com:443/", true},
      {"https://example.com/", false},
      {"https://app.example.com:8443/", false},
      {"http://app.example.com/", false},
      {"https://app.example.com.evil.test/", false},
      {"https://evil.test/?.example.com/", false},
      {"https://evil.test/#.example.com/", false},
      {"https://user@evil.test/.example.com/", false},
      {"https://evil.test%2F.example.com/", false},
      {"bridge://localhost/index.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = Url::parse(c.url);
    if (!url) {
      EXPECT_FALSE(c.match) << "unparsable URL expected to match";
      continue;
    }
    EXPECT_EQ(p->test(*url), c.match);
    // The string and Url forms must agree, or the hot path would grant what exec() refuses.
    EXPECT_EQ(p->test(c.url).value(), c.match);
    EXPECT_EQ(p->exec(*url).value().has_value(), c.match);
  }
}

// test() takes shortcuts for common shapes; they must agree with the full expression that exec()
// runs.
TEST(UrlPattern, ShortcutsAgreeWithTheExpression) {
  const char* patterns[] = {"https://*.example.com/*",
                            "https://app.example.*/*",
                            "https://app.example.com/notes/*",
                            "*://*/*",
                            "https://h/x{/y}?",
                            "https://h/a*b"};
  const char* urls[] = {"https://app.example.com/notes/1",
                        "https://example.com/",
                        "https://app.example.org/a",
                        "http://h/x",
                        "https://h/x/y",
                        "https://h/a-b",
                        "https://h/ab",
                        "https://h/b",
                        "sc:opaque"};
  for (const char* pattern : patterns) {
    auto p = UrlPattern::create(pattern);
    ASSERT_TRUE(p) << pattern;
    for (const char* input : urls) {
      auto url = Url::parse(input);
      ASSERT_TRUE(url);
      EXPECT_EQ(p->test(*url), p->exec(*url).value().has_value()) << pattern << " vs " << input;
    }
  }
}

TEST(UrlPattern, ComponentPatternStrings) {
  auto p = UrlPattern::create("https://:sub.example.com:8080/api/:version/x?key=:k#top");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->protocol(), "https");
  EXPECT_EQ(p->username(), "*");
  EXPECT_EQ(p->hostname(), ":sub.example.com");
  EXPECT_EQ(p->port(), "8080");
  EXPECT_EQ(p->pathname(), "/api/:version/x");
  EXPECT_EQ(p->search(), "key=:k");
  EXPECT_EQ(p->hash(), "top");
  EXPECT_FALSE(p->has_regexp_groups());
}

TEST(UrlPattern, ExecReportsNamedAndNumberedGroups) {
  auto p = UrlPattern::create(UrlPatternInit{.pathname = "/books/:id(\\d+)/:rest*"});
  ASSERT_TRUE(p) << p.error().message;
  auto r = p->exec("https://x.test/books/42/a/b");
  ASSERT_TRUE(r && r->has_value());
  const auto& path = (*r)->pathname;
  EXPECT_EQ(path.input, "/books/42/a/b");
  EXPECT_EQ(path.groups.at("id"), "42");
  EXPECT_EQ(path.groups.at("rest"), "a/b");
  EXPECT_EQ((*r)->hostname.groups.at("0"), "x.test");
  ASSERT_EQ((*r)->inputs.size(), 1u);
  EXPECT_EQ(std::get<std::string>((*r)->inputs[0]), "https://x.test/books/42/a/b");

  auto none = p->exec("https://x.test/books/abc/");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto optional = UrlPattern::create(UrlPatternInit{.pathname = "/a/:x?"});
  ASSERT_TRUE(optional);
  auto unset = optional->exec(UrlPatternInit{.pathname = "/a"});
  ASSERT_TRUE(unset && unset->has_value());
  EXPECT_EQ((*unset)->pathname.groups.at("x"), std::nullopt);
}

TEST(UrlPattern, IgnoreCaseAppliesToPathSearchAndHashOnly) {
  // In a pattern string "*?" is an optional wildcard, so the search starts after a plain text.
  auto p = UrlPattern::create("https://h.test/Docs/:f.txt?Q=1#Top", std::nullopt,
                              UrlPatternOptions{.ignore_case = true});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->test("https://h.test/DOCS/a.TXT?q=1#tOP").value());
  EXPECT_EQ(p->search(), "Q=1");
  auto strict = UrlPattern::create("https://h.test/Docs/*");
  ASSERT_TRUE(strict);
  EXPECT_FALSE(strict->test("https://h.test/docs/x").value());
}

TEST(UrlPattern, InitInputsAreCanonicalisedBeforeMatching) {
  auto p = UrlPattern::create(
      UrlPatternInit{.protocol = "https", .hostname = "xn--caf-dma.com", .pathname = "/a%20b"});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->test(UrlPatternInit{
                          .protocol = "HTTPS:", .hostname = "caf\xC3\xA9.com", .pathname = "/a b"})
                  .value());
  // An input that cannot be canonicalised matches nothing rather than failing.
  EXPECT_FALSE(p->test(UrlPatternInit{.protocol = "https", .hostname = "bad host"}).value());
  EXPECT_FALSE(p->test("not a url").value());
  EXPECT_FALSE(p->test("/relative", "also not a url").value());
}

TEST(UrlPattern, ConstructionErrors) {
  struct Case {
    const char* name;
    Result<UrlPattern> result;
  };
  const Case cases[] = {
      {"relative pattern without base", UrlPattern::create("/foo")},
      {"unbalanced group", UrlPattern::create("https://h/{a")},
      {"bad regexp", UrlPattern::create("https://h/(\\m)")},
      {"capturing group in regexp", UrlPattern::create("https://h/((a))")},
      {"duplicate name", UrlPattern::create("https://h/:a/:a")},
      {"non-ASCII regexp", UrlPattern::create("https://h/(caf\xC3\xA9)")},
      {"port out of range", UrlPattern::create(UrlPatternInit{.port = "65536"})},
      {"bad base", UrlPattern::create("/x", "nope")},
      {"forbidden host character", UrlPattern::create(UrlPatternInit{.hostname = "a b"})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.result.has_value()) << c.name;
    if (!c.result) {
      EXPECT_FALSE(c.result.error().message.empty()) << c.name;
    }
  }
  EXPECT_EQ(UrlPattern::create("/foo").error().message, "relative URL pattern without a base URL");
}

TEST(UrlPattern, CopiesShareTheCompiledPattern) {
  auto p = UrlPattern::create("https://*.example.com/*");
  ASSERT_TRUE(p);
  const UrlPattern copy = *p;
  p = UrlPattern::create("https://other.test/*");
  EXPECT_TRUE(copy.test(*Url::parse("https://a.example.com/")));
  EXPECT_FALSE(p->test(*Url::parse("https://a.example.com/")));
}

// ECMAScript semantics that PCRE2 does not share by default.
TEST(EcmaScriptRegex, MatchTable) {
  struct Case {
    const char* name;
    const char* regexp;
    bool ignore_case;
    std::string subject;
    bool match;
  };
  const Case cases[] = {
      {"dot stops at LF", "^a.b$", false, "a\nb", false},
      {"dot stops at LS", "^a.b$", false,
       "a\xE2\x80\xA8"
       "b",
       false},
      {"dot takes other controls", "^a.b$", false,
       "a\x0b"
       "b",
       true},
      {"dot takes one code point", "^.$", false, "\xF0\x9F\x98\x80", true},
      {"dollar only at the very end", "^a$", false, "a\n", false},
      {"\\s takes NBSP", "^\\s$", false, "\xC2\xA0", true},
      {"\\s takes BOM", "^\\s$", false, "\xEF\xBB\xBF", true},
      {"\\s refuses NEL", "^\\s$", false, "\xC2\x85", false},
      {"\\S refuses NBSP", "^\\S$", false, "\xC2\xA0", false},
      {"\\v is only VT", "^\\v$", false, "\n", false},
      {"\\v matches VT", "^\\v$", false, "\x0b", true},
      {"\\d is ASCII", "^\\d$", false, "\xD9\xA3", false},
      {"\\u escape", "^\\u00e9$", false, "\xC3\xA9", true},
      {"surrogate pair escape", "^\\ud83d\\ude00$", false, "\xF0\x9F\x98\x80", true},
      {"braced code point", "^\\u{1F600}$", false, "\xF0\x9F\x98\x80", true},
      {"property escape", "^\\p{L}+$", false, "caf\xC3\xA9", true},
      {"script property", "^\\p{Script=Greek}$", false, "\xCE\xB1", true},
      {"class subtraction keeps", "^[[a-z]--[aeiou]]$", false, "b", true},
      {"class subtraction removes", "^[[a-z]--[aeiou]]$", false, "e", false},
      {"class intersection", "^[\\w&&\\d]$", false, "7", true},
      {"class intersection refuses", "^[\\w&&\\d]$", false, "x", false},
      {"nested union", "^[[ab][yz]]$", false, "y", true},
      {"negated nested", "^[^[ab]x]$", false, "c", true},
      {"negated nested refuses", "^[^[ab]x]$", false, "x", false},
      {"string disjunction", "^[\\q{abc|d}]$", false, "abc", true},
      {"empty class matches nothing", "^[]?$", false, "", true},
      {"negated empty class matches anything", "^[^]$", false, "\n", true},
      {"unset backreference matches empty", "^(?:(a)|b)\\1$", false, "b", true},
      {"case folding beyond ASCII", "^\\u00e9$", true, "\xC3\x89", true},
      {"no full case folding", "^stra\\u00dfe$", true, "STRASSE", false},
      {"negated class and ignore case", "^[^a]$", true, "A", false},
      {"lazy quantifier", "^(a+?)(a*)$", false, "aaa", true},
      {"lookbehind", "^(?:a(?<=a)b)$", false, "ab", true},
  };
  for (const auto& c : cases) {
    auto re = detail::Regex::compile(c.regexp, c.ignore_case);
    ASSERT_TRUE(re) << c.name << ": " << re.error().message;
    EXPECT_EQ(re->match(c.subject, nullptr), c.match) << c.name;
  }
}

TEST(EcmaScriptRegex, SyntaxThatEcmaScriptRejects) {
  const char* patterns[] = {
      "\\m",      "(?R)",         "(?i)a",   "a{",    "a{2,1}", "]",      "}",
      "a**",      "*a",           "(a",      "a)",    "[a-]",   "[z-a]",  "[a&&&b]",
      "[a&&b-c]", "[(]",          "\\-",     "\\c1",  "\\x1",   "\\u12",  "\\00",
      "[a--]",    "\\p{Foo=Bar}", "\\ud800", "[&&a]", "^*",     "(?=a)*", "[a-z&&b]",
  };
  for (const char* p : patterns) {
    EXPECT_FALSE(detail::translate_ecmascript_regexp(p).has_value()) << p;
  }
  // Deep class nesting is refused instead of recursing without bound.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(detail::translate_ecmascript_regexp(deep).has_value());
  const std::string shallow = std::string(8, '[') + "a" + std::string(8, ']');
  EXPECT_TRUE(detail::translate_ecmascript_regexp(shallow).has_value());
}

}  // namespace
}  // namespace mirel::net
