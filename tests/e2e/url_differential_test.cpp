// The permission check reads a caller's address with the native URL parser and must read it
// exactly as the engine does. This test parses a generated list of odd addresses with the
// engine's own `URL` in a page and with net::Url, and compares href and origin. Every difference
// must fall in a class that is explained below; the counts per class are printed.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "net/url.hpp"
#include "platform/gtk/backend.hpp"
#include "support/odd_urls.hpp"
#include "support/watchdog.hpp"

namespace mirel::platform {
namespace {

using mirel::test_support::Watchdog;
using nlohmann::json;

constexpr std::uint64_t kSeed = 0x6d6972656c75726cull;
constexpr std::size_t kCount = 100'000;
constexpr std::size_t kBatch = 10'000;

// Fetches each batch of addresses, parses them with the engine's URL and posts back, per
// address, [href, origin] or null when the engine refuses it.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
(async () => {
  for (let b = 0; ; ++b) {
    const r = await fetch('bridge://localhost/batch/' + b);
    if (r.status !== 200) break;
    const out = (await r.json()).map((u) => {
      try { const x = new URL(u); return [x.href, x.origin]; } catch (e) { return null; }
    });
    await fetch('report://r/' + b, { method: 'POST', body: JSON.stringify(out) });
  }
})();
</script></body></html>)";

// Addresses every run checks besides the generated ones: the Punycode cases where the
// web-platform-tests data on this machine predates the engine's reading, and one of each class.
constexpr const char* kPinned[] = {
    "https://xn--/",
    "file://xn--/p",
    "http://a.b.c.xn--pokxncvks",
    "http://10.0.0.XN--pokxncvks",
    "https://xn--a/",
    "https://xn--a.xn--zca/",
    "https://xn--ls8h=/",
    "https://xn--0.com/",
    "https://xn--zca.xn--zca/",
    "https://xn--abc-.example/",
    "https://xn--zn7c.com/",
    "https://xn--1ug.example/",
    "https://xn--a-yoc/",
    "bridge://localhost/index.html",
    "bridge://LocalHost/index.html",
    "ipc://localhost/plugin%3Ashell%7Copen",
    "file:///tmp/page.html",
    "sc://host?q",
    "ipc:/..\\/p",
    "file://host/C|/x",
};

using Reading = std::optional<std::pair<std::string, std::string>>;  // href, origin

Reading native_reading(const std::string& input) {
  auto url = net::Url::parse(input);
  if (!url) return std::nullopt;
  return std::pair{std::string(url->href()), url->origin()};
}

// The explained classes of difference; anything else is a finding. None of them changes how the
// permission check classes a caller, because the check reads the scheme, host and port of an
// address the engine has produced (a request's Origin, a frame's address), never the parser's
// origin serialisation, and every address the engine produces reads back as itself (checked
// below; the drive-letter class aside, which only ever concerns remote content).
//  - Tuple origin: the engine gives the schemes registered with it (bridge:, ipc:) and file: an
//    origin "scheme://host" (host lower-cased; "file://" for file:), where the URL standard
//    gives them an opaque origin, "null". net::Url keeps the standard's reading; the one place
//    that needs the engine's form, the window origin, builds it itself (assets::window_origin).
//  - '/' for an empty path: the engine writes "sc://h:1/?q" for "sc://h:1?q" in some non-special
//    addresses. Addresses the engine produces already carry the "/", and read back unchanged.
//  - Backslash dot segments: in a non-special path the engine drops ".\" and "..\" as if the
//    backslash ended a segment; the standard keeps them. Same scheme, host and port either way.
//  - Drive letters: the engine keeps "file://host/C|/" where the standard writes "C:". file:
//    callers are always remote content, and the product grants nothing to file: addresses.
// A host with an empty or invalid Punycode label ("xn--", "xn--a") used to be a class of its
// own; net::Url now refuses it as the engine does, so such a case would show as unexplained.
enum Class {
  kSame,
  kTupleOrigin,
  kEmptyPathSlash,
  kBackslashDotSegment,
  kFileDriveWithHost,
  kUnexplained,
  kClasses
};
constexpr std::array<const char*, kClasses> kClassNames = {
    "same reading",
    "tuple origin of bridge:, ipc: and file: in the engine",
    "'/' added to a non-special host's empty path by the engine",
    "'.\\' or '..\\' taken as a dot segment in a non-special path by the engine",
    "drive letter of a file: address with a host kept as 'C|' by the engine",
    "UNEXPLAINED"};

bool equal_but_path(const net::Url& a, const net::Url& b) {
  return a.protocol() == b.protocol() && a.username() == b.username() &&
         a.password() == b.password() && a.has_host() == b.has_host() && a.host() == b.host() &&
         a.has_query() == b.has_query() && a.query() == b.query() &&
         a.has_fragment() == b.has_fragment() && a.fragment() == b.fragment();
}

bool is_dot_segment(std::string_view segment) {
  std::string lower(segment);
  for (char& c : lower) c = (c == 'E') ? 'e' : c;
  return lower == "." || lower == "%2e" || lower == ".." || lower == ".%2e" || lower == "%2e." ||
         lower == "%2e%2e";
}

// A dot segment that a backslash ends or begins, which the standard does not take for a segment
// of a non-special path.
bool has_backslash_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const bool after_backslash = start > 0 && path[start - 1] == '\\';
    const bool before_backslash = end < path.size() && path[end] == '\\';
    if ((after_backslash || before_backslash) && is_dot_segment(path.substr(start, end - start))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The length of "?query#fragment" at the end of the serialisation.
std::size_t tail_size(const net::Url& url) {
  return (url.has_query() ? url.query().size() + 1 : 0) +
         (url.has_fragment() ? url.fragment().size() + 1 : 0);
}

// "file://host/C:/..." read by the engine as ".../C|/...".
bool is_file_drive_with_host(const net::Url& url, const std::string& engine_href) {
  if (url.scheme() != "file" || url.hostname().empty()) return false;
  const std::string_view path = url.pathname();
  if (path.size() < 3 || path[2] != ':') return false;
  std::string piped(url.href());
  piped[piped.size() - tail_size(url) - path.size() + 2] = '|';
  return piped == engine_href;
}

bool engine_tuple_origin(const net::Url& url, const std::string& engine_origin) {
  const std::string_view scheme = url.scheme();
  if (scheme != "bridge" && scheme != "ipc" && scheme != "file") return false;
  if (url.origin() != "null") return false;
  if (scheme == "file") return engine_origin == "file://";
  // The engine's origin carries the host ASCII-lower-cased, as it does for every scheme.
  std::string host(url.host());
  for (char& c : host) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return engine_origin == std::string(scheme) + "://" + host;
}

Class classify(const std::string& input, const Reading& engine, const Reading& native) {
  if (engine == native) return kSame;
  if (!engine || !native) return kUnexplained;
  auto url = net::Url::parse(input);
  const std::string& href = engine->first;
  const bool origin_explained =
      engine->second == native->second || engine_tuple_origin(*url, engine->second);
  if (!origin_explained) return kUnexplained;
  if (href == native->first) return kTupleOrigin;
  if (is_file_drive_with_host(*url, href)) return kFileDriveWithHost;
  if (!url->is_special() && has_backslash_dot_segment(url->pathname())) {
    auto engine_url = net::Url::parse(href);
    if (engine_url && equal_but_path(*engine_url, *url)) return kBackslashDotSegment;
  }
  if (!url->is_special() && url->has_host() && url->pathname().empty()) {
    std::string with_slash = native->first;
    with_slash.insert(with_slash.size() - tail_size(*url), "/");
    if (with_slash == href) return kEmptyPathSlash;
  }
  return kUnexplained;
}

std::string show(const Reading& r) {
  return r ? json::array({r->first, r->second}).dump() : "failure";
}

TEST(UrlDifferential, EngineAndNativeParserReadAddressesAlike) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
  Watchdog watchdog(std::chrono::seconds(110));
  std::vector<std::string> urls = test_support::odd_urls(kSeed, kCount);
  urls.insert(urls.end(), std::begin(kPinned), std::end(kPinned));
  const std::size_t batches = (urls.size() + kBatch - 1) / kBatch;

  auto made = gtk::make_application({.identifier = "org.mirel.UrlDifferential", .name = "Test"});
  ASSERT_TRUE(made) << made.error().message;
  Application& app = **made;

  std::vector<std::optional<Reading>> engine(urls.size());
  std::size_t reported = 0;
  std::string failure;

  auto serve_page = [&](SchemeRequest request, SchemeResponder respond) {
    constexpr std::string_view kBatchPath = "bridge://localhost/batch/";
    if (!request.url.starts_with(kBatchPath)) {
      respond({.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = kPage});
      return;
    }
    const std::size_t b = std::stoul(request.url.substr(kBatchPath.size()));
    if (b >= batches) {
      respond({.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = ""});
      return;
    }
    json list = json::array();
    for (std::size_t i = b * kBatch; i < std::min(urls.size(), (b + 1) * kBatch); ++i) {
      list.push_back(urls[i]);
    }
    respond(
        {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = list.dump()});
  };
  auto serve_report = [&](SchemeRequest request, SchemeResponder respond) {
    const std::size_t b = std::stoul(request.url.substr(std::string("report://r/").size()));
    request.read_body(
        std::size_t{1} << 28, [&, b, respond](Result<std::optional<std::string>> body) {
          respond({.status = 200, .headers = {{"Access-Control-Allow-Origin", "*"}}});
          const json values = json::parse(body && *body ? **body : "null", nullptr, false);
          const std::size_t first = b * kBatch;
          if (!values.is_array() || values.size() != std::min(kBatch, urls.size() - first)) {
            failure = "batch " + std::to_string(b) + " came back malformed";
            app.exit(1);
            return;
          }
          for (std::size_t i = 0; i < values.size(); ++i) {
            const json& v = values[i];
            auto& reading = engine[first + i].emplace();
            if (v.is_array()) reading.emplace(v[0].get<std::string>(), v[1].get<std::string>());
          }
          if (++reported == batches) app.exit(0);
        });
  };

  // Registered like the product's own scheme, since registration changes the origin's reading.
  auto refuse = [](SchemeRequest, SchemeResponder respond) { respond({.status = 404}); };
  WebViewSpec webview{
      .label = "main",
      .window_label = "main",
      .url = "bridge://localhost/",
      .window_origin = "bridge://localhost",
      .schemes = {{"bridge", serve_page}, {"ipc", refuse}, {"report", serve_report}},
      .data_store = "org.mirel.UrlDifferential"};
  const int code = app.run([&](RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    auto created = app.create_window(
        {.label = "main", .title = "URL differential", .size = {200, 100}}, webview);
    ASSERT_TRUE(created) << created.error().message;
  });
  ASSERT_EQ(code, 0) << failure;
  ASSERT_EQ(reported, batches);

  std::array<std::size_t, kClasses> counts{};
  std::array<std::vector<std::string>, kClasses> examples;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    ASSERT_TRUE(engine[i].has_value()) << "no engine reading for " << json(urls[i]).dump();
    const Reading native = native_reading(urls[i]);
    const Class c = classify(urls[i], *engine[i], native);
    ++counts[c];
    if (i >= kCount) {
      std::cout << "pinned " << json(urls[i]).dump() << ": engine " << show(*engine[i])
                << ", native " << show(native) << "\n";
    }
    if (c != kSame && examples[c].size() < 12) {
      examples[c].push_back(json(urls[i]).dump() + "\n      engine " + show(*engine[i]) +
                            "\n      native " + show(native));
    }
  }
  // The native side only ever reads addresses the engine produced: each must read back as
  // itself, whichever class its input fell in.
  std::size_t not_fixed = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (!*engine[i]) continue;
    const std::string& href = (*engine[i])->first;
    auto again = net::Url::parse(href);
    if ((!again || again->href() != href) && !(again && is_file_drive_with_host(*again, href))) {
      if (++not_fixed <= 12) ADD_FAILURE() << "engine's href not read back as itself: " << href;
    }
  }
  EXPECT_EQ(not_fixed, 0u);

  std::cout << "URL differential over " << urls.size() << " addresses:\n";
  for (int c = 0; c < kClasses; ++c) {
    std::cout << "  " << counts[c] << "  " << kClassNames[c] << "\n";
    for (const auto& e : examples[c]) std::cout << "    " << e << "\n";
  }
  EXPECT_EQ(counts[kUnexplained], 0u);
}

}  // namespace
}  // namespace mirel::platform
