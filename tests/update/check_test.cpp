// The update check against local HTTPS servers: templates, the endpoint loop, redirects, the time
// limit, certificate checks and the release decision.
#include "update/check.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "update/tasks.hpp"
#include "update_server.hpp"

namespace mirel::update {
namespace {

using test_support::UpdateServer;

// Runs the update check against servers on this machine and compares the update or error it
// returns with the requests the servers recorded. Most tests give a server a manifest from
// static_manifest, build a context here from its addresses and call check. The outcome has two
// layers: an error, or an optional update that is empty when there is nothing to install. The
// current version is 0.1.0 unless a test says otherwise, so a manifest for 0.2.0 offers an update.
// The last tests cover the thread runner and the memory that pending updates hold.
CheckContext context_for(const std::vector<std::string>& endpoints, std::string current = "0.1.0") {
  CheckContext c;
  for (const auto& e : endpoints) {
    auto url = net::Url::parse(e);
    EXPECT_TRUE(url) << e;
    c.settings.endpoints.push_back(*url);
  }
  c.settings.pubkey = MIREL_DEV_PUBKEY;
  c.current_version = std::move(current);
  c.install_location = std::filesystem::path("/opt/mirel/bin");
  // The system's certificate store does not know the CA of the test servers, so an https check
  // would fail without this file.
  c.test_ca_file = UpdateServer::ca_file();
  return c;
}

std::string static_manifest(const std::string& version, const std::vector<std::string>& keys) {
  nlohmann::json platforms = nlohmann::json::object();
  for (const auto& k : keys) {
    platforms[k] = {{"url", "https://dl.example/" + k + ".tar.gz"}, {"signature", "sig-" + k}};
  }
  return nlohmann::json{{"version", version}, {"platforms", platforms}}.dump();
}

TEST(Check, FillsTemplatesAndSendsTheHeaders) {
  UpdateServer server;
  server.set_manifest(static_manifest("2.0.0", {"linux-x86_64"}));
  auto context =
      context_for({server.url("/tmpl/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}")},
                  "1.0.0+build.5");
  CheckOptions options;
  // Header names are compared without regard to case. The second entry replaces the value of the
  // first but keeps its spelling, which leaves X-Token with "b", and a header with an empty value
  // is kept.
  options.headers = {{"X-Token", "a"}, {"x-token", "b"}, {"X-Other", ""}};
  auto result = check(context, options);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The plus sign of the version must be sent as %2B, since many servers read a bare plus in an
  // address as a space.
  EXPECT_EQ(seen[0].target, "/tmpl/linux/x86_64/1.0.0%2Bbuild.5?b=app");
  EXPECT_EQ(seen[0].values("X-Token"), std::vector<std::string>{"b"});
  EXPECT_EQ(seen[0].values("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen[0].values("User-Agent"), std::vector<std::string>{"bridge-plugin-updater/2.10.1"});
  // The update keeps the check's own headers, not the Accept it added.
  EXPECT_EQ((*result)->download.headers, (net::HeaderList{{"X-Token", "b"}, {"X-Other", ""}}));

  // A header from the caller replaces the default of the same name, whatever its case. Each name
  // must therefore show one value below, not two.
  options.headers = {{"user-agent", "custom/1"}, {"ACCEPT", "text/plain"}};
  // An explicit target fills only the target placeholder; the arch placeholder still gets x86_64.
  options.target = "linux-x86_64";
  ASSERT_TRUE(check(context, options));
  seen = server.requests();
  // The server's list grows over the whole test, so the second check's request is at index 1.
  EXPECT_EQ(seen[1].target, "/tmpl/linux-x86_64/x86_64/1.0.0%2Bbuild.5?b=app");
  EXPECT_EQ(seen[1].values("User-Agent"), std::vector<std::string>{"custom/1"});
  EXPECT_EQ(seen[1].values("Accept"), std::vector<std::string>{"text/plain"});
}

TEST(Check, EndpointLoopOutcomes) {
  UpdateServer server;
  server.set_manifest(static_manifest("0.2.0", {"linux-x86_64"}));
  // Nothing listens at this address. It never shows up in a row's asked list, because no server
  // sees the attempt.
  const std::string refused = UpdateServer::closed_url("/manifest");
  // The rows fix which answers end the loop and which pass it on. A usable manifest, a 204 and a
  // body that is not JSON end it at once; a refused connection, an error status and a manifest
  // that does not parse lead to the next endpoint. When all endpoints fail, a connection or
  // manifest error is reported in preference to a later 404.
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::optional<UpdateErrorKind> error;  // nullopt: success
    bool update;
    std::string message_start;
    std::vector<std::string> asked;  // paths the server saw, in order
  } cases[] = {
      {"refused, then good", {refused, server.url("/manifest")}, {}, true, "", {"/manifest"}},
      {"204 ends at once",
       {server.url("/status/204"), server.url("/manifest")},
       {},
       false,
       "",
       {"/status/204"}},
      {"all 404",
       {server.url("/status/404"), server.url("/status/503")},
       UpdateErrorKind::ReleaseNotFound,
       false,
       "Could not fetch a valid release JSON from the remote",
       {"/status/404", "/status/503"}},
      {"refused, then 404: the connection error",
       {refused, server.url("/status/404")},
       UpdateErrorKind::Http,
       false,
       "error sending request for url (" + refused + ")",
       {"/status/404"}},
      {"not JSON ends at once",
       {server.url("/nonjson"), server.url("/manifest")},
       UpdateErrorKind::Http,
       false,
       "error decoding response body",
       {"/nonjson"}},
      {"bad manifest, then good",
       {server.url("/bad-manifest"), server.url("/manifest")},
       {},
       true,
       "",
       {"/bad-manifest", "/manifest"}},
      {"refused and bad, then good",
       {refused, server.url("/bad-manifest"), server.url("/manifest")},
       {},
       true,
       "",
       {"/bad-manifest", "/manifest"}},
      {"bad manifest, then 404",
       {server.url("/bad-manifest"), server.url("/status/404")},
       UpdateErrorKind::Manifest,
       false,
       "unexpected character 'o' while parsing major version number",
       {"/bad-manifest", "/status/404"}},
      {"good first, the rest unasked",
       {server.url("/manifest"), refused},
       {},
       true,
       "",
       {"/manifest"}},
      {"an endless 404 body is not read",
       {server.url("/endless-404")},
       UpdateErrorKind::ReleaseNotFound,
       false,
       "",
       {"/endless-404"}},
  };
  // The number of requests already accounted for by earlier rows. The server keeps one list for
  // the whole test, so each row compares only the tail: the first row leaves one request, and the
  // second starts reading at index 1.
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = check(context_for(c.endpoints), {});
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.error);
      // An empty message_start matches every text, so such a row checks the kind alone.
      EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->has_value(), c.update);
    }
    auto seen = server.requests();
    std::vector<std::string> asked;
    for (std::size_t i = before; i < seen.size(); ++i) asked.push_back(seen[i].target);
    // Comparing the whole list also proves that endpoints after the deciding one were not asked.
    EXPECT_EQ(asked, c.asked);
    before = seen.size();
  }
}

TEST(Check, FollowsTenRedirectsAndRefusesTheEleventh) {
  UpdateServer server;
  server.set_manifest(static_manifest("0.2.0", {"linux-x86_64"}));
  // The number in the path is how many redirects are still to come, so /redirect/10 reaches its
  // manifest at /redirect/0 after exactly ten.
  auto ten = check(context_for({server.url("/redirect/10")}), {});
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_TRUE(*ten);
  auto eleven = check(context_for({server.url("/redirect/11")}), {});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, UpdateErrorKind::Http);
  EXPECT_NE(eleven.error().message.find("redirects"), std::string::npos) << eleven.error().message;
  // The second check gives up at /redirect/1, where the eleventh redirect would lead to
  // /redirect/0. A count of two would mean that the limit was applied one hop too late.
  EXPECT_EQ(server.count("/redirect/0"), 1u);  // the first check's last hop, and only that one
}

// A transfer that starts on https stays on https, whatever a server answers: the endpoint's
// redirect to plain http is refused by name and the http server never asked.
TEST(Check, ARedirectOffHttpsIsRefused) {
  UpdateServer server;
  // Without a certificate name the server speaks plain http.
  UpdateServer plain(nullptr);
  for (auto* s : {&server, &plain}) s->set_manifest(static_manifest("0.2.0", {"linux-x86_64"}));
  const std::string target = plain.url("/manifest");
  // The second address has its scheme in capitals, so the refusal must not depend on case. The
  // message has to quote the address just as the server sent it.
  for (const std::string& hop : {target, "HTTP://127.0.0.1:" + std::to_string(plain.port())}) {
    SCOPED_TRACE(hop);
    auto result = check(context_for({server.url("/to?u=" + hop)}), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Http);
    EXPECT_NE(result.error().message.find("refused a redirect from https to " + hop),
              std::string::npos)
        << result.error().message;
  }
  // This has to come before the next check, which does ask the plain server.
  EXPECT_EQ(plain.requests().size(), 0u);
  // The same redirect on a transfer that started on http is followed.
  auto from_http = check(context_for({plain.url("/to?u=" + plain.url("/manifest"))}), {});
  ASSERT_TRUE(from_http) << from_http.error().message;
  EXPECT_TRUE(*from_http);
}

// Without a time limit from the page, the stall guard ends a server that takes the connection
// and answers nothing, one that never sends its head, and one that sends a byte a second.
TEST(Check, TheStallGuardEndsServersThatHardlyMove) {
  UpdateServer server;
  test_support::SilentPort silent;
  struct Case {
    std::string endpoint;
    std::string text;
  };
  // Each row stalls at a different stage. The silent port never completes the TLS handshake, /slow
  // completes it but sends no head, and /trickle sends data below the minimum rate.
  const std::vector<Case> cases = {
      {silent.url("/manifest"), "SSL connection timeout"},
      {server.url("/slow"), "Operation too slow. Less than 100 bytes/sec transferred the last 1 "},
      {server.url("/trickle"), "Operation too slow. Less than 100 bytes/sec transferred"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    CheckContext context = context_for({c.endpoint});
    // The window is cut to one second to keep the test short. The minimum rate stays at its
    // default, the 100 bytes a second named in the expected texts.
    context.stall.window = std::chrono::seconds(1);
    auto result = check(context, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Http);
    EXPECT_NE(result.error().message.find(c.text), std::string::npos) << result.error().message;
  }
  // The update the check hands on carries the guard to its downloads.
  server.set_manifest(static_manifest("0.2.0", {"linux-x86_64"}));
  CheckContext context = context_for({server.url("/manifest")});
  // The rate of 7 differs from the default of 100, so a download that merely took the default
  // would be noticed.
  context.stall = {.min_bytes_per_second = 7, .window = std::chrono::seconds(3)};
  auto found = check(context, {});
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->download.stall.min_bytes_per_second, 7);
  EXPECT_EQ((*found)->download.stall.window, std::chrono::seconds(3));
}

TEST(Check, TimeLimitCountsAsNoResponse) {
  UpdateServer server;
  server.set_manifest(static_manifest("0.2.0", {"linux-x86_64"}));
  CheckOptions options;
  // The limit applies to each endpoint by itself. In the second check /slow uses up its 300 ms,
  // and /manifest still has time to answer.
  options.timeout_ms = 300;
  auto alone = check(context_for({server.url("/slow")}), options);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().kind, UpdateErrorKind::Http);
  EXPECT_NE(alone.error().message.find("timed out"), std::string::npos) << alone.error().message;
  auto then_good = check(context_for({server.url("/slow"), server.url("/manifest")}), options);
  ASSERT_TRUE(then_good) << then_good.error().message;
  EXPECT_TRUE(*then_good);
}

TEST(Check, CertificateAndHostNameChecks) {
  UpdateServer good;
  // This server's certificate is for another name than the host in its address, so only the host
  // name check can fail when the test CA is in use.
  UpdateServer wrong_host("other");
  for (auto* s : {&good, &wrong_host}) s->set_manifest(static_manifest("0.2.0", {"linux-x86_64"}));
  // The two switches are independent: one accepts a certificate from an unknown issuer, the other
  // a certificate for another host. The last column says whether the check should succeed.
  struct Case {
    const char* name;
    UpdateServer* server;
    bool use_test_ca, invalid_certs, invalid_hostnames, ok;
  } cases[] = {
      {"trusted", &good, true, false, false, true},
      {"system store does not know the test CA", &good, false, false, false, false},
      {"invalid certificates accepted", &good, false, true, false, true},
      {"wrong host name", &wrong_host, true, false, false, false},
      {"wrong host name accepted", &wrong_host, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = context_for({c.server->url("/manifest")});
    // An empty path leaves the client with the system's store.
    if (!c.use_test_ca) context.test_ca_file.clear();
    context.settings.dangerous_accept_invalid_certs = c.invalid_certs;
    context.settings.dangerous_accept_invalid_hostnames = c.invalid_hostnames;
    auto result = check(context, {});
    EXPECT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message);
    if (result) {
      // The download later makes its own connection, so it must receive the same two settings as
      // the check.
      EXPECT_EQ((*result)->download.accept_invalid_certs, c.invalid_certs);
      EXPECT_EQ((*result)->download.accept_invalid_hostnames, c.invalid_hostnames);
    }
  }
}

// The platform entry is looked up before the versions are compared, which is why a manifest for
// the current version still fails when it lacks this platform. Without an override the key with
// the bundle type, linux-x86_64-app, is tried before linux-x86_64; with one, that key alone
// counts.
TEST(Check, ReleaseDecisionAndPlatformChoice) {
  UpdateServer server;
  // Versions compare with 0.1.0. Build metadata takes part, so 0.1.0+1 is newer, while 0.1.0-rc.1
  // is older. Allowing downgrades accepts an older version but still not an equal one.
  struct Case {
    const char* name;
    std::string manifest;
    std::optional<std::string> target;
    bool allow_downgrades;
    std::string result;  // "none", an error text, or the chosen download URL
  } cases[] = {
      {"static, fallback key",
       static_manifest("v0.2.0", {"linux-x86_64"}),
       {},
       false,
       "https://dl.example/linux-x86_64.tar.gz"},
      {"bundle key first",
       static_manifest("0.2.0", {"linux-x86_64", "linux-x86_64-app"}),
       {},
       false,
       "https://dl.example/linux-x86_64-app.tar.gz"},
      {"other platforms only",
       static_manifest("0.2.0", {"darwin-aarch64"}),
       {},
       false,
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
       "the response `platforms` object"},
      {"same version without this platform is an error",
       static_manifest("0.1.0", {"darwin-aarch64"}),
       {},
       false,
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
       "the response `platforms` object"},
      {"same version", static_manifest("0.1.0", {"linux-x86_64"}), {}, false, "none"},
      {"older", static_manifest("0.0.9", {"linux-x86_64"}), {}, false, "none"},
      {"older with downgrades",
       static_manifest("0.0.9", {"linux-x86_64"}),
       {},
       true,
       "https://dl.example/linux-x86_64.tar.gz"},
      {"same with downgrades", static_manifest("0.1.0", {"linux-x86_64"}), {}, true, "none"},
      {"build metadata ranks",
       static_manifest("0.1.0+1", {"linux-x86_64"}),
       {},
       false,
       "https://dl.example/linux-x86_64.tar.gz"},
      {"pre-release of the current",
       static_manifest("0.1.0-rc.1", {"linux-x86_64"}),
       {},
       false,
       "none"},
      {"override key", static_manifest("0.2.0", {"linux-x86_64", "custom"}), "custom", false,
       "https://dl.example/custom.tar.gz"},
      {"override key missing", static_manifest("0.2.0", {"linux-x86_64"}), "custom", false,
       "the platform `custom` was not found in the response `platforms` object"},
      {"dynamic form",
       R"({"version":"0.2.0","url":"https://dl.example/dyn.tar.gz","signature":"s"})",
       {},
       false,
       "https://dl.example/dyn.tar.gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_manifest(c.manifest);
    CheckOptions options;
    options.target = c.target;
    options.allow_downgrades = c.allow_downgrades;
    auto result = check(context_for({server.url("/manifest")}), options);
    // One string stands for all three outcomes. The error is tested first because the optional
    // inside may be read only on success.
    std::string got = !result    ? result.error().message
                      : !*result ? "none"
                                 : (*result)->download_url;
    EXPECT_EQ(got, c.result);
  }
}

TEST(Check, PendingUpdateCarriesTheRelease) {
  UpdateServer server;
  // The values are picked to show what changes on the way: the leading v is dropped, the fraction
  // .500 comes back as .5 with its offset kept, and the keys of extra are out of order.
  const std::string manifest =
      R"({"version":"v0.2.0","notes":"Notes","pub_date":"2024-05-01T10:00:00.500+02:00",
          "extra":{"b":1,"a":2},"platforms":{"linux-x86_64":{"url":"https://dl.example/a","signature":"sig"}}})";
  server.set_manifest(manifest);
  auto context = context_for({server.url("/manifest")});
  bool posted = false;
  // Runs the task at once and notes that it came through here, so that the call at the end can
  // prove the update carries this very function.
  context.run_on_main_thread = [&](std::function<void()> task) {
    posted = true;
    task();
  };
  CheckOptions options;
  options.headers = {{"X-Token", "t"}};
  auto result = check(context, options);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  const PendingUpdate& u = **result;
  EXPECT_EQ(u.current_version, "0.1.0");
  EXPECT_EQ(u.version, "0.2.0");
  EXPECT_EQ(format_rfc3339(*u.date).value(), "2024-05-01T10:00:00.5+02:00");
  EXPECT_EQ(u.notes, "Notes");
  // Without an override the target is the bare system name, although the entry was found under
  // linux-x86_64.
  EXPECT_EQ(u.target, "linux");
  EXPECT_EQ(u.download_url, "https://dl.example/a");
  EXPECT_EQ(u.signature, "sig");
  EXPECT_EQ(nlohmann::json::parse(u.raw_json), nlohmann::json::parse(manifest));
  // The stored text is a fresh dump of the parsed manifest, with object keys sorted, so it equals
  // the server's text in content but not byte for byte.
  EXPECT_NE(u.raw_json.find(R"("extra":{"a":2,"b":1})"), std::string::npos);
  EXPECT_EQ(u.download.pubkey, MIREL_DEV_PUBKEY);
  EXPECT_EQ(u.install_location, "/opt/mirel/bin");
  ASSERT_TRUE(u.run_on_main_thread);
  u.run_on_main_thread([] {});
  EXPECT_TRUE(posted);
}

TEST(Check, FailsBeforeAnyRequest) {
  UpdateServer server;
  auto endpoint = server.url("/manifest");
  // The first row has both a bad header and no endpoints, and the header error wins. This fixes
  // the order of the checks.
  struct Case {
    const char* name;
    CheckContext context;
    CheckOptions options;
    UpdateErrorKind kind;
    std::string message;
  } cases[] = {
      {"bad header name first",
       context_for({}),
       {.headers = {{"bad name", "\n"}}},
       UpdateErrorKind::InvalidHeaderName,
       "invalid HTTP header name"},
      {"bad header value",
       context_for({endpoint}),
       {.headers = {{"X", "a\rb"}}},
       UpdateErrorKind::InvalidHeaderValue,
       "failed to parse header value"},
      {"proxy not a URL",
       context_for({endpoint}),
       {.proxy = "no proxy here"},
       UpdateErrorKind::Url,
       net::Url::parse("no proxy here").error().message},
      {"no endpoints",
       context_for({}),
       {},
       UpdateErrorKind::NoEndpoints,
       "Updater does not have any endpoints set."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = check(c.context, c.options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message);
  }
  auto context = context_for({endpoint});
  // A bare program name has no directory to derive a location from, and the check reports that as
  // an error of its own.
  context.install_location = install_location_for("mirel");
  EXPECT_EQ(check(context, {}).error(), errors::install_location_unknown());
  EXPECT_EQ(server.count("/"), 0u);
}

TEST(Check, AProxyTheClientCannotUseEndsTheCheck) {
  UpdateServer server;
  CheckOptions options;
  // This parses as a URL, unlike the proxy in the test before, so it is refused only when the
  // client is set up. The failure concerns every endpoint alike, and the second one is not tried.
  options.proxy = "ftp://127.0.0.1:21";
  auto result = check(context_for({server.url("/manifest"), server.url("/manifest")}), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UpdateErrorKind::Http);
  EXPECT_EQ(result.error().message, "builder error: unknown proxy scheme");
  EXPECT_EQ(server.count("/"), 0u);
}

TEST(Check, AnEndlessManifestIsCutOff) {
  UpdateServer server;
  auto context = context_for({server.url("/endless"), server.url("/manifest")});
  // 1 << 20 is 1048576, the number the message must name. Going over the limit ends the loop, so
  // the good endpoint after it stays unasked.
  context.max_manifest_bytes = 1 << 20;
  auto result = check(context, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UpdateErrorKind::Http);
  EXPECT_EQ(result.error().message,
            "error decoding response body: the manifest is larger than 1048576 bytes");
  EXPECT_EQ(server.count("/manifest"), 0u);
}

TEST(Check, RunsOffTheCallersThreadAndStopsWithItsRunner) {
  UpdateServer server;
  server.set_manifest(static_manifest("0.2.0", {"linux-x86_64"}));
  // Both promises are declared outside the block that holds the runner, because its callbacks
  // refer to them and may run as late as its destructor.
  std::promise<std::pair<std::thread::id, bool>> done;
  std::promise<UpdateError> stalled;
  {
    UpdateTasks tasks;
    tasks.check(context_for({server.url("/manifest")}), {}, [&](auto result) {
      done.set_value({std::this_thread::get_id(), result && result->has_value()});
    });
    // Waits for the first answer, so the second check is the only one under way when the block
    // ends.
    auto [thread, ok] = done.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_TRUE(ok);
    // A check that waits on a silent server ends when the runner goes away.
    tasks.check(context_for({server.url("/slow")}), {},
                [&](auto result) { stalled.set_value(result ? UpdateError{} : result.error()); });
  }
  // The runner is gone by now. The answer must still arrive, as an error that says cancelled, and
  // not be dropped.
  auto error = stalled.get_future().get();
  EXPECT_EQ(error.kind, UpdateErrorKind::Http);
  EXPECT_NE(error.message.find("cancelled"), std::string::npos) << error.message;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__, so both
// are asked.
#define MIREL_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MIREL_TEST_UNDER_ASAN 1
#endif

#if defined(__linux__)
// The process's address space in bytes (VmSize).
[[maybe_unused]] std::uint64_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line gives its value in kB after some blanks. The number parser skips the blanks and
    // stops at the unit: "VmSize:   2048 kB" gives 2048 * 1024 = 2097152.
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}
#endif

// When the system cannot start another thread (here: no room left in the address space for its
// stack), the operation's answer is that error, on the caller's thread; the process lives on.
TEST(Check, AThreadThatCannotStartIsTheAnswer) {
#ifdef MIREL_TEST_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's own mappings need the address space this test takes away";
#elif !defined(__linux__)
  GTEST_SKIP() << "only Linux enforces a limit of the address space (RLIMIT_AS)";
#else
  // A fresh process: a forked one could reuse a thread stack that an earlier test left cached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process of the death test, so the lowered limit never reaches the other
  // tests.
  auto check_without_threads = [] {
    UpdateTasks tasks;
    CheckContext context = context_for({"https://127.0.0.1:9/manifest"});
    // The text is read right after the call returns. It would still say "no answer" if the
    // callback had not run by then.
    std::string seen = "no answer";
    // One MiB above the present use leaves room for small allocations such as the error text, but
    // not for a thread stack of the usual size. The use is measured after the context is built, so
    // building it takes nothing from that margin.
    const rlimit limit{address_space_bytes() + (1u << 20), RLIM_INFINITY};
    // Code 3 marks a failed set-up, apart from the 1 for a wrong answer below.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    tasks.check(std::move(context), {},
                [&](auto result) { seen = result ? std::string("ok") : result.error().message; });
    std::fprintf(stderr, "answer: %s\n", seen.c_str());
    // Leaves without running destructors, which might need memory that the limit no longer grants.
    std::_Exit(seen.rfind("cannot start a thread: ", 0) == 0 ? 0 : 1);
  };
  EXPECT_EXIT(check_without_threads(), ::testing::ExitedWithCode(0),
              "answer: cannot start a thread: ");
#endif
}

// What a pending update keeps of a manifest is bounded by a small multiple of its text: a
// 15 MiB manifest of empty arrays made a tree of about 300 MB, kept for each pending check.
// Measured as the heap's bytes in use (glibc's count) while four checks' updates are held.
TEST(Check, APendingUpdateKeepsAboutTheManifestsSize) {
#ifdef MIREL_TEST_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's allocator keeps its own counts";
#else
  std::string manifest = R"({"version":"0.2.0","url":"https://dl.example/a","signature":"s","x":[)";
  // 15 MiB is 15728640 bytes. At three bytes for each "[]," that makes over five million empty
  // arrays.
  constexpr std::size_t kBytes = 15u << 20;
  while (manifest.size() < kBytes) manifest += "[],";
  // The last array goes without a comma, since JSON allows none before the closing bracket.
  manifest += "[]]}";
  UpdateServer server;
  server.set_manifest(manifest);
  const CheckContext context = context_for({server.url("/manifest")});
  auto in_use = [] {
    const struct mallinfo2 m = ::mallinfo2();
    // glibc counts large blocks, which it maps directly, apart from the rest. A text of this size
    // may be either kind, so the two counts are added.
    return m.uordblks + m.hblkhd;
  };
  std::vector<PendingUpdate> kept;
  // Taken after the manifest, the server and the context exist, so that their memory is not
  // charged to the updates.
  const std::size_t before = in_use();
  for (int i = 0; i < 4; ++i) {
    auto found = check(context, {});
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error().message);
    // Moved rather than copied, so that no second copy of the text is counted.
    kept.push_back(std::move(**found));
  }
  // The counts are unsigned; taking the smaller value keeps the difference from wrapping round if
  // the heap has shrunk.
  const std::size_t held = in_use() - std::min(in_use(), before);
  std::printf("4 pending updates of a %zu-byte manifest hold %zu bytes\n", manifest.size(), held);
  // Allows each of the four updates twice the manifest's size, a little over 120 MiB in all.
  EXPECT_LT(held, 4 * 2 * manifest.size());
  // The small footprint must not come from dropping content, so the kept text still has to parse
  // to the whole manifest.
  EXPECT_EQ(nlohmann::json::parse(kept.back().raw_json), nlohmann::json::parse(manifest));
#endif
}

}  // namespace
}  // namespace mirel::update
