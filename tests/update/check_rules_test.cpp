// The check's pure rules: templates, install location, header maps, error texts, proxies from
// the environment and the Content-Length reading of the download.
#include <gtest/gtest.h>

#include <map>

#include "net/http_client.hpp"
#include "update/check.hpp"
#include "update/download.hpp"

namespace mirel::update {
namespace {

// After parsing, the template words stand in the URL in two spellings: percent-encoded braces in
// the path and plain ones in the query. The filler has to find both, and a word that occurs twice,
// such as target here, is replaced in both places.
TEST(Endpoint, FillsBothTemplateSpellingsInOrder) {
  auto url = net::Url::parse(
      "https://u.example/update/{{target}}/{{arch}}/"
      "{{current_version}}?b={{bundle_type}}&t={{target}}");
  ASSERT_TRUE(url);
  // The parser encodes braces in the path but not in the query.
  EXPECT_EQ(url->pathname(),
            "/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D");
  EXPECT_EQ(fill_endpoint_template(url->href(), "0.1.0", "linux", "x86_64", "app"),
            "https://u.example/update/linux/x86_64/0.1.0?b=app&t=linux");
  // The version is percent-encoded as it goes in, so the plus sign before build metadata reaches
  // the server as %2B. A bare plus can be read as a space in a query.
  EXPECT_EQ(fill_endpoint_template("https://a/{{current_version}}", "1.0.0+build.5", "t", "a", "b"),
            "https://a/1.0.0%2Bbuild.5");
  // Encoding works byte by byte: the control byte 0x01 and the lone byte 0xC3, which is not valid
  // UTF-8 by itself, become %01 and %C3 and do not make the fill fail.
  EXPECT_EQ(fill_endpoint_template("https://a/{{current_version}}", std::string("1\x01\xc3", 3),
                                   "t", "a", "b"),
            "https://a/1%01%C3");
}

TEST(Platform, ThisBuildsWords) {
  auto w = build_platform();
  // The words are joined into the platform keys looked up in a manifest, such as linux-x86_64-app
  // and then linux-x86_64, so changing a word changes which release entries match.
  EXPECT_EQ(w.target, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(w.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(w.arch, "aarch64");
#endif
  EXPECT_EQ(w.bundle_type, "app");
}

// The cases fit one rule: take the executable's folder and, when it contains Contents/MacOS, go up
// two more levels. So /x/Contents/MacOS/sub gives /x/Contents, while /MacOS stays as it is. Where
// no folder is left, as for the bare name mirel or the relative Contents/MacOS/mirel, the answer
// is an error and not an empty path.
TEST(InstallLocation, BundleFolderOrTheExecutablesOwn) {
  struct Case {
    const char* exe;
    const char* location;  // nullptr: InstallLocationUnknown
  } cases[] = {
      {"/Applications/Mirel.app/Contents/MacOS/mirel", "/Applications/Mirel.app"},
      {"/opt/mirel/bin/mirel", "/opt/mirel/bin"},
      {"/x/Contents/MacOS/sub/mirel", "/x/Contents"},
      {"/Contents/MacOS/mirel", "/"},
      {"/MacOS/mirel", "/MacOS"},
      {"mirel", nullptr},
      {"/", nullptr},
      {"Contents/MacOS/mirel", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    auto location = install_location_for(c.exe);
    if (!c.location) {
      ASSERT_FALSE(location);
      EXPECT_EQ(location.error(), errors::install_location_unknown());
      EXPECT_EQ(location.error().message, "Failed to determine updater package extract path.");
    } else {
      ASSERT_TRUE(location) << location.error().message;
      EXPECT_EQ(location->string(), c.location);
    }
  }
  auto self = running_executable_path();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_absolute());
}

TEST(Headers, LaterValueWinsAndEachPairIsChecked) {
  // Names compare without regard to case. The third pair therefore replaces the value of the first
  // but keeps its place and spelling, which gives X-A with 3 ahead of x-b. An empty value is
  // allowed.
  auto map = check_header_map({{"X-A", "1"}, {"x-b", "2"}, {"x-a", "3"}, {"Empty", ""}});
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (net::HeaderList{{"X-A", "3"}, {"x-b", "2"}, {"Empty", ""}}));

  // Pairs are checked in list order, and within a pair the name comes before the value. That is
  // why a bad value in the first pair wins over a bad name in the second, while a pair with both
  // reports its name.
  struct Case {
    net::HeaderList headers;
    UpdateErrorKind kind;
    const char* message;
  } cases[] = {
      {{{"", "v"}}, UpdateErrorKind::InvalidHeaderName, "invalid HTTP header name"},
      {{{"a b", "v"}}, UpdateErrorKind::InvalidHeaderName, "invalid HTTP header name"},
      {{{"a:", "v"}}, UpdateErrorKind::InvalidHeaderName, "invalid HTTP header name"},
      {{{"a", "line\nbreak"}}, UpdateErrorKind::InvalidHeaderValue, "failed to parse header value"},
      {{{"a", "del\x7f"}}, UpdateErrorKind::InvalidHeaderValue, "failed to parse header value"},
      {{{"ok", "x\x01"}, {"bad name", "v"}},
       UpdateErrorKind::InvalidHeaderValue,
       "failed to parse header value"},
      {{{"bad name", "x\x01"}}, UpdateErrorKind::InvalidHeaderName, "invalid HTTP header name"},
  };
  for (const auto& c : cases) {
    auto result = check_header_map(c.headers);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message);
  }
  // Tab is the one control character shown to pass in a value, and bytes from 0x80 up pass too, so
  // UTF-8 text can be sent.
  EXPECT_TRUE(check_header_map({{"v", "tab\tand high bytes \xc3\xa9"}}));
}

TEST(Errors, FixedTexts) {
  EXPECT_EQ(errors::no_endpoints().message, "Updater does not have any endpoints set.");
  EXPECT_EQ(errors::release_not_found().message,
            "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(errors::platform_not_found("x-y").message,
            "the platform `x-y` was not found in the response `platforms` object");
  EXPECT_EQ(errors::fallback_platforms_not_found({"linux-x86_64-app", "linux-x86_64"}).message,
            "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found "
            "in the response `platforms` object");
  EXPECT_EQ(errors::date_format().message, "Failed to format date");
  EXPECT_EQ(errors::insecure_endpoint().message,
            "The configured updater endpoint must use a secure protocol like `https`.");
  // The backticks are part of the text. A code without a known reason phrase, such as 599, still
  // gives a full message with a placeholder in the phrase's position.
  const std::pair<long, const char*> statuses[] = {
      {404, "`Download request failed with status: 404 Not Found`"},
      {500, "`Download request failed with status: 500 Internal Server Error`"},
      {418, "`Download request failed with status: 418 I'm a teapot`"},
      {304, "`Download request failed with status: 304 Not Modified`"},
      {599, "`Download request failed with status: 599 <unknown status code>`"},
  };
  for (const auto& [status, text] : statuses) {
    EXPECT_EQ(errors::download_status(status).message, text);
  }
}

// The whole text must be a number that fits 64 bits. 18446744073709551615 is the largest accepted
// value; one more gives no length and does not wrap to 0. A missing header and an unreadable one
// give the same answer.
TEST(ContentLength, DigitsWithAnOptionalPlus) {
  const std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>> cases[] = {
      {"1234", 1234},
      {"+1234", 1234},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"12a", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
      {"1\t", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(parse_content_length(value), expected) << value.value_or("(none)");
  }
}

TEST(EnvProxy, SchemeVariableWinsUpperCaseFirstAndCgiIgnoresHttpProxy) {
  using Env = std::map<std::string, std::string>;
  // Expected proxies are in parsed form: an http URL gains a trailing slash, a socks5h one does
  // not. REQUEST_METHOD marks a CGI process, where a request's own Proxy header arrives as
  // HTTP_PROXY, so that variable is ignored there in both spellings while ALL_PROXY still counts.
  struct Case {
    const char* name;
    Env env;
    const char* scheme;
    std::optional<std::string> proxy;
    std::string no_proxy;
  } cases[] = {
      {"nothing", {}, "https", std::nullopt, ""},
      {"all", {{"ALL_PROXY", "http://p:1"}}, "https", "http://p:1/", ""},
      {"lower all", {{"all_proxy", "http://p:1"}}, "http", "http://p:1/", ""},
      {"https wins over all",
       {{"ALL_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://s:2"}},
       "https",
       "http://s:2/",
       ""},
      {"upper before lower",
       {{"https_proxy", "http://l:1"}, {"HTTPS_PROXY", "http://u:2"}},
       "https",
       "http://u:2/",
       ""},
      {"empty upper falls back to lower",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://l:1"}},
       "https",
       "http://l:1/",
       ""},
      {"http proxy only for http", {{"HTTP_PROXY", "http://h:1"}}, "https", std::nullopt, ""},
      {"http proxy", {{"HTTP_PROXY", "http://h:1"}}, "http", "http://h:1/", ""},
      {"no scheme means http", {{"HTTP_PROXY", "h:3128"}}, "http", "http://h:3128/", ""},
      {"cgi ignores HTTP_PROXY",
       {{"HTTP_PROXY", "http://h:1"}, {"REQUEST_METHOD", "GET"}},
       "http",
       std::nullopt,
       ""},
      {"cgi ignores http_proxy",
       {{"http_proxy", "http://h:1"}, {"REQUEST_METHOD", "GET"}},
       "http",
       std::nullopt,
       ""},
      {"cgi keeps ALL_PROXY",
       {{"HTTP_PROXY", "http://h:1"}, {"ALL_PROXY", "http://a:1"}, {"REQUEST_METHOD", "GET"}},
       "http",
       "http://a:1/",
       ""},
      {"unknown scheme skipped",
       {{"HTTPS_PROXY", "ftp://x:1"}, {"ALL_PROXY", "socks5h://a:9"}},
       "https",
       "socks5h://a:9",
       ""},
      {"no_proxy",
       {{"HTTPS_PROXY", "http://s:1"}, {"no_proxy", "a.example,.b"}},
       "https",
       "http://s:1/",
       "a.example,.b"},
      {"NO_PROXY first", {{"NO_PROXY", "x"}, {"no_proxy", "y"}}, "https", std::nullopt, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup reads the case's map, so the process environment is left alone. It keeps unset
    // (nullopt) apart from set but empty, which the fallback from an empty upper-case variable to
    // the lower-case one depends on.
    auto got = net::proxy_from_environment(c.scheme, [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(got.proxy, c.proxy);
    EXPECT_EQ(got.no_proxy, c.no_proxy);
  }
}

}  // namespace
}  // namespace mirel::update
