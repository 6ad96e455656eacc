/*
 * Turns asset requests into responses and checks status, body and headers against a small
 * in-memory table. Each request goes through ask(), which fixes the method and the window origin,
 * so cases vary only in address, table and policy. Successful lookups answer 200 with the content;
 * a missing or undecodable asset answers 500 with the error as plain text. The last test covers
 * how a window's first address becomes the origin that such requests carry.
 */
#include <gtest/gtest.h>

#include "assets/assets.hpp"

namespace mirel::assets {
namespace {

using platform::Headers;

constexpr std::string_view kOriginOfView = "https://notes.example.com";
const std::string kIndex = "<!doctype html><title>fallback</title>";
const std::string kPng("\x89PNG\r\n\x1a\n rest", 14);

// Holds one entry for each lookup and type rule under test. The ".bin" key has PNG content, so its
// type can come only from the bytes, while "/app.js" has nothing to sniff and depends on its
// extension.
AssetTable test_table() {
  auto table = AssetTable::build({
      {"/index.html", kIndex},
      {"/about.html", "<!DOCTYPE html><p>about"},
      {"/docs/index.html", "<html><body>docs"},
      {"/logo.svg", "<?xml version=\"1.0\"?><svg/>"},
      {"/app.js", "console.log(1)"},
      {"/picture.bin", kPng},
      {"/notes/a b.txt", "plain words"},
  });
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot be
  // used in a function that returns one.
  EXPECT_TRUE(table);
  return std::move(*table);
}

// Returns the first exact, case-sensitive match. An absent header gives nullopt, which stays
// distinct from a header with an empty value.
std::optional<std::string> header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

platform::SchemeResponse ask(const AssetTable& table, std::string url,
                             const AssetPolicy& policy = {}) {
  platform::SchemeRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.window_origin = std::string(kOriginOfView);
  return answer_asset_request(table, policy, request);
}

// Query and fragment are cut off and the path is percent-decoded before lookup. "/about" is served
// from "/about.html" and "/docs" from "/docs/index.html"; a path that matches nothing gets
// "/index.html". An address on another origin also gets the index, even though its path "/about"
// would match here.
TEST(AssetHandler, ServesByTheKeyRules) {
  const AssetTable table = test_table();
  struct Case {
    const char* name;
    std::string url;
    std::string body;
    std::string type;
  } cases[] = {
      {"bare origin", "bridge://localhost", kIndex, "text/html"},
      {"single slash", "bridge://localhost/", kIndex, "text/html"},
      {"unknown path with query and fragment", "bridge://localhost/anything/else?x=1#y", kIndex,
       "text/html"},
      {"query right after the origin", "bridge://localhost?/about", kIndex, "text/html"},
      {"another origin", "https://elsewhere.example/about", kIndex, "text/html"},
      {"exact key", "bridge://localhost/about.html", "<!DOCTYPE html><p>about", "text/html"},
      {".html fallback", "bridge://localhost/about", "<!DOCTYPE html><p>about", "text/html"},
      {"/index.html fallback", "bridge://localhost/docs", "<html><body>docs", "text/html"},
      {"trailing slash then /index.html", "bridge://localhost/docs/", "<html><body>docs",
       "text/html"},
      {"percent-encoded path", "bridge://localhost/notes/a%20b.txt", "plain words", "text/plain"},
      {"svg by name before sniffing", "bridge://localhost/logo.svg",
       "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      // The type follows the key served: an unknown ".svg" name gets the page, as a page.
      {"unknown svg name served the page", "bridge://localhost/missing.svg", kIndex, "text/html"},
      {"sniffed type before extension", "bridge://localhost/picture.bin", kPng, "image/png"},
      {"extension when nothing is sniffed", "bridge://localhost/app.js#top", "console.log(1)",
       "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = ask(table, c.url);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    // Compares the whole list, so an additional header or a different order fails as well as a
    // wrong value.
    EXPECT_EQ(response.headers,
              (Headers{{"Access-Control-Allow-Origin", std::string(kOriginOfView)},
                       {"Content-Type", c.type}}));
  }
}

// Without "/index.html" the final fallback fails too. The message then names the requested path
// without its leading slash or query, so "/missing/page?q" is reported as missing/page.
TEST(AssetHandler, FailuresAnswer500WithTheErrorText) {
  auto without_index = AssetTable::build({{"/other.html", "<p>"}});
  ASSERT_TRUE(without_index);

  // The same table with its only value damaged.
  const AssetTable good = test_table();
  // The entries hold views of their compressed bytes, so this copy duplicates no content and the
  // undamaged values are still those of good, which stays in scope while the damaged table is
  // used. The keys do not change, so the hash of good still fits them.
  std::vector<AssetEntry> entries(good.entries().begin(), good.entries().end());
  static const std::uint8_t kDamaged[] = {0xff, 0x00, 0xff, 0x00};
  for (auto& entry : entries) {
    if (entry.key == "/index.html") entry.compressed = kDamaged;
  }
  const AssetTable damaged(entries, good.hash());

  struct Case {
    const char* name;
    const AssetTable* table;
    std::string url;
    // Only the start is compared, because the decoder's own wording follows the decompression
    // message.
    std::string body_prefix;
  } cases[] = {
      {"missing asset", &*without_index, "bridge://localhost/missing/page?q",
       "asset not found: missing/page"},
      {"missing index", &*without_index, "bridge://localhost/", "asset not found: index.html"},
      {"damaged value", &damaged, "bridge://localhost/", "failed to decompress /index.html: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = ask(*c.table, c.url);
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(response.body.starts_with(c.body_prefix)) << response.body;
    EXPECT_EQ(header(response.headers, "Content-Type"), "text/plain");
    EXPECT_EQ(header(response.headers, "Access-Control-Allow-Origin"), kOriginOfView);
  }
  // Other entries of the damaged table still serve.
  EXPECT_EQ(ask(damaged, "bridge://localhost/about").status, 200);
}

TEST(AssetHandler, ConfiguredHeadersInFixedOrderAndPolicyOnPagesOnly) {
  const AssetTable table = test_table();
  AssetPolicy policy;
  // Listed in another order than the response uses, to show that the order comes from the handler.
  // The last name is not among those it accepts and must not appear in the response.
  policy.extra_headers = {{"X-Content-Type-Options", "nosniff"},
                          {"Access-Control-Allow-Credentials", "true"},
                          {"Cross-Origin-Opener-Policy", "same-origin"},
                          {"X-Not-Configurable", "ignored"}};
  policy.content_security_policy = "default-src 'self'";

  const auto page = ask(table, "bridge://localhost/", policy);
  EXPECT_EQ(page.headers, (Headers{{"Access-Control-Allow-Credentials", "true"},
                                   {"Cross-Origin-Opener-Policy", "same-origin"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"Access-Control-Allow-Origin", std::string(kOriginOfView)},
                                   {"Content-Security-Policy", "default-src 'self'"},
                                   {"Content-Type", "text/html"}}));
  const auto script = ask(table, "bridge://localhost/app.js", policy);
  // The policy is set, yet a script response carries no such header; only the HTML page above
  // does.
  EXPECT_EQ(header(script.headers, "Content-Security-Policy"), std::nullopt);
}

// The origin keeps scheme, host and a port that is not the default: 8443 stays on https while 443
// disappears. Path, query and fragment are dropped, and the host is lower-cased. Addresses without
// a usable origin, malformed ones included, give the text "null", not an empty string.
TEST(WindowOrigin, FollowsTheFirstAddress) {
  struct Case {
    const char* address;
    const char* origin;
  } cases[] = {
      {"https://notes.example.com", "https://notes.example.com"},
      {"https://notes.example.com:8443/a?b#c", "https://notes.example.com:8443"},
      {"http://127.0.0.1:47821/", "http://127.0.0.1:47821"},
      {"https://notes.example.com:443/", "https://notes.example.com"},  // default port is no port
      {"bridge://localhost/index.html", "bridge://localhost"},
      {"bridge://LocalHost:8/index.html", "bridge://localhost:8"},  // as the engine writes it
      {"data:text/html,<p>hi</p>", "null"},
      {"about:blank", "null"},
      {"file:///tmp/page.html", "null"},
      {"not an address", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_origin(c.address), c.origin) << c.address;
  }
}

}  // namespace
}  // namespace mirel::assets
