// The URL parser against the web-platform-tests URL data, read in place.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

#include "net/url.hpp"
#include "wpt_data.hpp"

namespace mirel::net {
namespace {

// Cases this parser is known to get wrong, keyed by input, each with the reason. A case that
// starts failing, or a listed case that starts passing, fails the test.
struct KnownFailure {
  const char* input;
  const char* reason;
};
// The URL standard now sends an ASCII host with an "xn--" label through UTS #46 as well, which
// refuses a label that is not valid Punycode, decodes to nothing or to plain ASCII, or decodes to
// something disallowed. The engine reads hosts that way (its URL differential test pins it) and
// the permission check must too; the data on this machine predates the change.
constexpr const char* kPunycodeChecked = "Punycode labels of ASCII hosts are checked now";
const KnownFailure kUrlKnownFailures[] = {
    {"http://a.b.c.xn--pokxncvks", kPunycodeChecked},
    {"http://10.0.0.xn--pokxncvks", kPunycodeChecked},
    {"http://a.b.c.XN--pokxncvks", kPunycodeChecked},
    {"http://a.b.c.Xn--pokxncvks", kPunycodeChecked},
    {"http://10.0.0.XN--pokxncvks", kPunycodeChecked},
    {"http://10.0.0.xN--pokxncvks", kPunycodeChecked},
    {"file://xn--/p", kPunycodeChecked},
    {"https://xn--/", kPunycodeChecked},
};
// ICU 72 on this system carries the Unicode 15.0 IDNA mapping table; the data follows the later
// table, in which these code points are mapped or ignored instead of disallowed, and U+1E9E maps
// to U+00DF instead of "ss".
constexpr const char* kNewerIdnaTable = "needs the IDNA mapping table of Unicode 15.1 or later";
const KnownFailure kToAsciiKnownFailures[] = {
    {"look\u180eout.net", kNewerIdnaTable}, {"look\u206bout.net", kNewerIdnaTable},
    {"\u04c0.com", kNewerIdnaTable},        {"\U0002f868.com", kNewerIdnaTable},
    {"\u2183.com", kNewerIdnaTable},        {"\u1e9e.com", kNewerIdnaTable},
    {"\u1e9e.foo.com", kNewerIdnaTable},    {"xn--a", kPunycodeChecked},
    {"xn--a.xn--zca", kPunycodeChecked},    {"xn--ls8h=", kPunycodeChecked},
    {"xn--0.com", kPunycodeChecked},        {"xn--zn7c.com", kPunycodeChecked},
    {"xn--1ug.example", kPunycodeChecked},  {"xn--a-yoc", kPunycodeChecked},
};

template <std::size_t N>
bool listed(const KnownFailure (&list)[N], const std::string& input) {
  for (const auto& k : list) {
    if (*k.input != '\0' && input == k.input) return true;
  }
  return false;
}

// Tallies outcomes and reports unexpected ones.
struct Tally {
  int passed = 0, failed = 0;
  std::set<std::string> failing;
  void record(bool ok, const std::string& input) {
    if (ok) {
      ++passed;
    } else {
      ++failed;
      failing.insert(input);
    }
  }
  template <std::size_t N>
  void check(const char* file, const KnownFailure (&known)[N]) const {
    std::cout << file << ": " << passed << " passed, " << failed << " failed\n";
    for (const auto& input : failing) {
      bool is_known = false;
      for (const auto& k : known) is_known = is_known || (*k.input && input == k.input);
      EXPECT_TRUE(is_known) << "unexpected failure for input: " << input;
    }
    for (const auto& k : known) {
      if (*k.input) {
        EXPECT_TRUE(failing.count(k.input)) << "known failure now passes: " << k.input;
      }
    }
  }
};

std::string describe(const Url& u) {
  return std::string(u.href()) + " | protocol=" + std::string(u.protocol()) +
         " username=" + std::string(u.username()) + " password=" + std::string(u.password()) +
         " host=" + std::string(u.host()) + " hostname=" + std::string(u.hostname()) +
         " port=" + std::string(u.port()) + " pathname=" + std::string(u.pathname()) +
         " search=" + std::string(u.search()) + " hash=" + std::string(u.hash()) +
         " origin=" + u.origin();
}

TEST(WptUrl, UrlTestData) {
  MIREL_LOAD_WPT(data, "urltestdata.json");
  Tally tally;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    std::optional<Result<Url>> base;
    if (c["base"].is_string()) base = Url::parse(c["base"].get<std::string>());
    const bool expect_failure = c.value("failure", false);
    if (base && !*base) {
      tally.record(expect_failure, input);
      continue;
    }
    auto url = Url::parse(input, base ? &**base : nullptr);
    bool ok;
    if (expect_failure) {
      ok = !url.has_value();
    } else if (!url) {
      ok = false;
      if (!listed(kUrlKnownFailures, input)) {
        ADD_FAILURE() << "input: " << input << " failed: " << url.error().message;
      }
    } else {
      ok = url->href() == c["href"].get<std::string>() &&
           url->protocol() == c["protocol"].get<std::string>() &&
           url->username() == c["username"].get<std::string>() &&
           url->password() == c["password"].get<std::string>() &&
           url->host() == c["host"].get<std::string>() &&
           url->hostname() == c["hostname"].get<std::string>() &&
           url->port() == c["port"].get<std::string>() &&
           url->pathname() == c["pathname"].get<std::string>() &&
           url->search() == c["search"].get<std::string>() &&
           url->hash() == c["hash"].get<std::string>() &&
           (!c.contains("origin") || url->origin() == c["origin"].get<std::string>());
      if (!ok && !listed(kUrlKnownFailures, input)) {
        ADD_FAILURE() << "input: " << input << "\n got: " << describe(*url)
                      << "\n want: " << c.dump();
      }
    }
    tally.record(ok, input);
  }
  tally.check("urltestdata.json", kUrlKnownFailures);
}

// Every serialisation in the data must parse back to the same URL: this catches component
// offsets that drift in shapes the hand-written tests do not reach.
TEST(WptUrl, SerialisationsReparseToThemselves) {
  MIREL_LOAD_WPT(data, "urltestdata.json");
  for (const auto& c : data) {
    if (!c.is_object() || c.value("failure", false)) continue;
    std::optional<Result<Url>> base;
    if (c["base"].is_string()) base = Url::parse(c["base"].get<std::string>());
    auto url = Url::parse(c["input"].get<std::string>(), base ? &**base : nullptr);
    if (!url) continue;
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << url->href() << ": " << again.error().message;
    EXPECT_EQ(describe(*again), describe(*url)) << "input: " << c["input"].get<std::string>();
  }
}

TEST(WptUrl, ToAscii) {
  MIREL_LOAD_WPT(data, "toascii.json");
  Tally tally;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    auto url = Url::parse("https://" + input + "/x");
    bool ok;
    if (c["output"].is_null()) {
      ok = !url.has_value();
    } else {
      const std::string want = c["output"].get<std::string>();
      ok = url && url->hostname() == want && url->host() == want && url->pathname() == "/x";
    }
    if (!ok && !listed(kToAsciiKnownFailures, input)) {
      ADD_FAILURE() << "input: " << input << " got: "
                    << (url ? std::string(url->hostname()) : "failure " + url.error().message)
                    << " want: " << c["output"].dump();
    }
    tally.record(ok, input);
  }
  tally.check("toascii.json", kToAsciiKnownFailures);
}

TEST(WptUrl, PercentEncoding) {
  MIREL_LOAD_WPT(data, "percent-encoding.json");
  Tally tally;
  const KnownFailure none[] = {{"", ""}};
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    const std::string want = c["output"]["utf-8"].get<std::string>();
    auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    const bool ok = url && url->search() == "?" + want && url->hash() == "#" + want;
    tally.record(ok, input);
  }
  tally.check("percent-encoding.json", none);
}

}  // namespace
}  // namespace mirel::net
