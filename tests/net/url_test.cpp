// The URL API beyond what the conformance data checks: accessors that the data cannot see,
// error texts, re-parsing stability and the percent-decoding helper.
#include "net/url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/odd_urls.hpp"

namespace mirel::net {
namespace {

TEST(Url, ComponentsOfAFullAddress) {
  auto u = Url::parse("HTTPS://user:p%40ss@Example.COM:8443/a/../b/./c?q=1&r#frag");
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->href(), "https://user:p%40ss@example.com:8443/b/c?q=1&r#frag");
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "user");
  EXPECT_EQ(u->password(), "p%40ss");
  EXPECT_EQ(u->host(), "example.com:8443");
  EXPECT_EQ(u->hostname(), "example.com");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->port_number(), 8443);
  EXPECT_EQ(u->pathname(), "/b/c");
  EXPECT_EQ(u->search(), "?q=1&r");
  EXPECT_EQ(u->query(), "q=1&r");
  EXPECT_EQ(u->hash(), "#frag");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(u->origin(), "https://example.com:8443");
  EXPECT_TRUE(u->is_special());
  EXPECT_TRUE(u->has_host());
  EXPECT_TRUE(u->has_credentials());
}

// Presence that search() and hash() hide, and null versus empty hosts.
TEST(Url, PresenceFlags) {
  struct Case {
    const char* input;
    bool has_host, has_query, has_fragment, opaque, credentials;
    const char* search;
    const char* hash;
  };
  const Case cases[] = {
      {"https://a/?#", true, true, true, false, false, "", ""},
      {"https://a/", true, false, false, false, false, "", ""},
      {"file:///etc/hosts", true, false, false, false, false, "", ""},
      {"mailto:someone@example.com?subject=hi", false, true, false, true, false, "?subject=hi", ""},
      {"foo:/a//b", false, false, false, false, false, "", ""},
      {"sc://@host/", true, false, false, false, false, "", ""},
      {"sc://:pw@host/", true, false, false, false, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->has_host(), c.has_host);
    EXPECT_EQ(u->has_query(), c.has_query);
    EXPECT_EQ(u->has_fragment(), c.has_fragment);
    EXPECT_EQ(u->has_opaque_path(), c.opaque);
    EXPECT_EQ(u->has_credentials(), c.credentials);
    EXPECT_EQ(u->search(), c.search);
    EXPECT_EQ(u->hash(), c.hash);
  }
}

TEST(Url, PortNumberIsNullForDefaultAndAbsentPorts) {
  EXPECT_EQ(Url::parse("https://a:443/")->port_number(), std::nullopt);
  EXPECT_EQ(Url::parse("https://a/")->port_number(), std::nullopt);
  EXPECT_EQ(Url::parse("https://a:0/")->port_number(), 0);
  EXPECT_EQ(Url::parse("sc://a:443/")->port_number(), 443);
  EXPECT_EQ(Url::parse("http://a:00080/")->href(), "http://a/");
}

TEST(Url, FailuresCarryShortMessages) {
  struct Case {
    const char* input;
    const char* base;
    const char* message;
  };
  const Case cases[] = {
      {"/relative", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"x", "about:blank", "relative URL with a cannot-be-a-base base"},
      {"https://", nullptr, "empty host"},
      {"https://user@/", nullptr, "empty host"},
      {"sc://:1/", nullptr, "empty host"},
      {"https://a:65536/", nullptr, "invalid port number"},
      {"https://a:12x/", nullptr, "invalid port number"},
      {"https://[::1/", nullptr, "invalid IPv6 address"},
      {"https://[1:2:3]/", nullptr, "invalid IPv6 address"},
      {"https://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"https://0x100000000/", nullptr, "invalid IPv4 address"},
      {"https://a b/", nullptr, "invalid domain character"},
      {"https://a%00b/", nullptr, "invalid domain character"},
      {"sc://a<b/", nullptr, "invalid domain character"},
      {"https://\xE2\x80\x8D.example/", nullptr, "invalid international domain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> base;
    if (c.base) base = *Url::parse(c.base);
    auto u = Url::parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(u) << u->href();
    EXPECT_EQ(u.error().message, c.message);
  }
}

// Offsets must survive every shape of address: parsing the serialisation again gives back the
// same URL, component by component.
TEST(Url, ReparsingTheSerialisationIsStable) {
  const char* inputs[] = {
      "https://a/b?c#d",
      "http://[::1]:8080/x",
      "file:///C:/a/../b",
      "file://host/share/f",
      "foo:/.//p",
      "foo://u:p@h:1/p?q#f",
      "blob:https://a.example/x",
      "javascript:alert(1)",
      "http://1.2.3/",
      "ws://h/?'",
      "non-spec:/.//",
      "http://h/%2e%2E/a",
      "https://a/ b?c d#e f",
      "http://user@h",
      "about:blank#x",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    auto first = Url::parse(input);
    ASSERT_TRUE(first) << first.error().message;
    auto second = Url::parse(first->href());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->href(), first->href());
    EXPECT_EQ(second->username(), first->username());
    EXPECT_EQ(second->password(), first->password());
    EXPECT_EQ(second->host(), first->host());
    EXPECT_EQ(second->pathname(), first->pathname());
    EXPECT_EQ(second->search(), first->search());
    EXPECT_EQ(second->hash(), first->hash());
  }
}

// The same, over a hundred thousand generated odd addresses (the URL differential test's list):
// the native side reads addresses the engine has already serialised, so each serialisation must
// read back as itself, with the same origin.
TEST(Url, ReparsingIsStableOverOddAddresses) {
  int parsed = 0;
  for (const std::string& input : test_support::odd_urls(0x6d6972656c75726cull, 100'000)) {
    auto first = Url::parse(input);
    if (!first) continue;
    ++parsed;
    auto second = Url::parse(first->href());
    ASSERT_TRUE(second) << first->href() << ": " << second.error().message;
    ASSERT_EQ(second->href(), first->href()) << "input: " << input;
    ASSERT_EQ(second->origin(), first->origin()) << "input: " << input;
  }
  EXPECT_GT(parsed, 50'000);  // the list is odd, not mostly invalid
}

// A domain with a label starting with "xn--" goes through UTS #46 even when it is ASCII, as it
// does in the engine: a label that is not Punycode of something valid is refused, so the
// permission check never reads an address the engine would not produce. Opaque hosts of other
// schemes are not domains and keep such labels.
TEST(Url, PunycodeLabelsOfAsciiHostsAreChecked) {
  struct Case {
    const char* input;
    const char* host;  // null: refused
  };
  const Case cases[] = {
      {"https://xn--/", nullptr},                   // empty encoding
      {"https://a.xn--.b/", nullptr},               // in any label
      {"https://XN--/", nullptr},                   // in any case
      {"https://xn%2D-/", nullptr},                 // after percent-decoding
      {"https://xn--abc-.example/", nullptr},       // encodes plain ASCII
      {"https://xn--a/", nullptr},                  // not Punycode
      {"https://xn--zn7c.com/", nullptr},           // encodes U+FFFD, which is disallowed
      {"https://xn--zca.de/", "xn--zca.de"},        // valid: U+00DF
      {"https://XN--ZCA.de/", "xn--zca.de"},        // lower-cased
      {"https://-x.xn--zca/", "-x.xn--zca"},        // hyphen rules stay off
      {"https://ab--c.example/", "ab--c.example"},  // not a Punycode prefix
      {"sc://xn--/", "xn--"},                       // an opaque host
      {"bridge://a.xn--.b/x", "a.xn--.b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = Url::parse(c.input);
    if (!c.host) {
      ASSERT_FALSE(u) << u->href();
      EXPECT_EQ(u.error().message, "invalid international domain name");
    } else {
      ASSERT_TRUE(u) << u.error().message;
      EXPECT_EQ(u->hostname(), c.host);
    }
  }
}

TEST(Url, RelativeResolutionAgainstEachKindOfBase) {
  struct Case {
    const char* base;
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"https://a/b/c?q#f", "", "https://a/b/c?q"},
      {"https://a/b/c?q#f", "#g", "https://a/b/c?q#g"},
      {"https://a/b/c?q#f", "?r", "https://a/b/c?r"},
      {"https://a/b/c", "d/../e", "https://a/b/e"},
      {"https://a/b/c", "//other/x", "https://other/x"},
      {"https://u:p@a:99/b", "/c", "https://u:p@a:99/c"},
      {"file:///C:/dir/f", "/x", "file:///C:/x"},
      {"file:///C:/dir/f", "..", "file:///C:/"},
      {"sc://h/a/b", "c", "sc://h/a/c"},
      {"about:blank", "#x", "about:blank#x"},
      {"bridge://localhost/index.html", "app.js", "bridge://localhost/app.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.input);
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base);
    auto u = Url::parse(c.input, &*base);
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->href(), c.href);
  }
}

TEST(Url, Origins) {
  struct Case {
    const char* input;
    const char* origin;
  };
  const Case cases[] = {
      {"https://a.example:443/x", "https://a.example"},
      {"http://u:p@a.example:81/", "http://a.example:81"},
      {"blob:https://a.example/uuid", "https://a.example"},
      {"blob:ftp://a.example/uuid", "null"},
      {"bridge://localhost/index.html", "null"},
      {"file:///tmp/x", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Url::parse(c.input)->origin(), c.origin);
  }
}

// Template braces are encoded in the path but not in the query; callers substitute in both
// spellings and rely on this.
TEST(Url, BracesEncodedInPathButNotInQuery) {
  auto u = Url::parse("https://u.example/{{target}}/{{arch}}?v={{current_version}}");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(),
            "https://u.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D?v={{current_version}}");
}

TEST(Url, InvalidUtf8IsReplacedNotPassedThrough) {
  auto u = Url::parse(std::string("https://a/\xFF?\xC3#\xE2\x82"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://a/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

TEST(Url, CopiesAreIndependent) {
  auto a = Url::parse("https://a/x");
  ASSERT_TRUE(a);
  Url b = *a;
  a = *Url::parse("sc://other:1/y?z");
  EXPECT_EQ(b.href(), "https://a/x");
  EXPECT_EQ(b.hostname(), "a");
  EXPECT_EQ(a->hostname(), "other");
  EXPECT_EQ(a->port(), "1");
}

TEST(PercentDecode, Table) {
  struct Case {
    const char* name;
    std::string input, output;
  };
  const Case cases[] = {
      {"plain", "abc", "abc"},
      {"escape", "a%20b", "a b"},
      {"lower-case hex", "%c3%a9", "\xC3\xA9"},
      {"incomplete at end", "a%2", "a%2"},
      {"lone percent", "%", "%"},
      {"not hex", "%zz%4", "%zz%4"},
      {"nul byte", "%00", std::string(1, '\0')},
      {"invalid UTF-8 kept as bytes", "%FF", "\xFF"},
      {"encoded percent not decoded twice", "%2541", "%41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.input), c.output) << c.name;
  }
}

}  // namespace
}  // namespace mirel::net
