// The updater's page commands driven as the bridge drives them: check, download with progress
// messages, install and download_and_install against a local HTTPS update server and a fake
// installed application folder; their argument errors, resource ids and answer texts.
#include "update/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "base/base64.hpp"
#include "bridge/hub.hpp"
#include "delta.hpp"
#include "signed_fixture.hpp"
#include "tar_builder.hpp"
#include "update/minisign.hpp"
#include "update/updater_plugin.hpp"
#include "update_server.hpp"

namespace mirel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::UpdateServer;

// A missing or unreadable file gives an empty string instead of an exception, so a comparison with
// the expected content fails and the test goes on. Binary mode keeps the bytes as they are, which
// matters because payloads and signatures are read through here too.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The signature is made over the exact bytes passed in. It verifies against MIREL_DEV_PUBKEY, the
// key the Fixture configures, so a test makes a bad signature simply by signing other bytes than
// the server hands out.
std::string sign(const std::string& bytes) {
  return testing::minisign_signature(bytes);
}

// The version is written in three places: the marker, the script and the VERSION file. The same
// version must give the same bytes on each call, because tests build the archive again to compare
// its size or content with what was downloaded. It holds no data.bin, which is how a test tells
// this folder from the one a delta makes.
std::string bundle_archive(const std::string& version) {
  auto gz = testing::TarBuilder()
                .dir("Mirel/")
                .file("Mirel/.mirel-bundle", testing::marker_for(version))
                .file("Mirel/mirel", "#!/bin/sh\necho " + version + "\n", 0755)
                .file("Mirel/VERSION", version)
                .gzip();
  return std::string(gz.begin(), gz.end());
}

// The name under which the manifest's "platforms" object lists this build. It is computed with
// build_platform() so that the published manifest matches the machine the tests run on.
std::string platform_key() {
  const PlatformWords words = build_platform();
  return words.target + "-" + words.arch;
}

// What one call answered: "ok:<json>" or "error:<text>"; "none" when nothing came in time.
struct Answer {
  // Must stay declared before the future, which is initialised from it.
  std::promise<bridge::CallAnswer> promise;
  std::future<bridge::CallAnswer> future = promise.get_future();
  // Can be called once per Answer, since future.get() gives the value up. The 20 second limit
  // turns a command that does not answer into the text "none" instead of a hanging test run.
  std::string get() {
    if (future.wait_for(20s) != std::future_status::ready) return "none";
    const bridge::CallAnswer a = future.get();
    if (const auto* ok = std::get_if<bridge::CallAnswer::Json>(&a.value)) return "ok:" + ok->text;
    if (const auto* failure = std::get_if<bridge::CallAnswer::Failure>(&a.value)) {
      // A failure that is a JSON string is shown without its quotes; a failure of another JSON
      // type appears as its dump.
      return "error:" + (failure->value.is_string() ? failure->value.get<std::string>()
                                                    : failure->value.dump());
    }
    return "bytes";
  }
};

// One updater with its surroundings: a server, a hub with one page, and a folder holding an
// installed application. Commands go in through call() or start(), progress comes back as scripts
// evaluated in the page, and results are seen in the folder, the server's counters and the page's
// resource table. The members are destroyed in reverse order, so the plug-in goes before the hub
// and the server it uses.
struct Fixture {
  // First, so that they are gone last: a command's channel still writes here when it ends.
  std::mutex mutex;
  std::vector<std::string> scripts;  // what the web view "main" was asked to evaluate
  // Holds nothing but the application folder once a test has finished, so tests list it to find
  // leftover work folders. Helper folders are therefore made beside it, or removed again.
  fs::path root;
  fs::path app;  // the installed application folder
  UpdateServer server;
  bridge::Hub hub;
  UpdaterPlugin plugin;

  // The version goes into the marker, the VERSION file and the plug-in's current_version, so the
  // folder and the running program agree at the start. Tests of refused old releases pass "0.2.0"
  // to have something to be downgraded from.
  explicit Fixture(const std::string& version = "0.1.0") {
    // The process id keeps test processes running at the same time apart, and the counter keeps
    // the fixtures within one process apart.
    root = fs::temp_directory_path() /
           ("mirel-cmd-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
    app = root / "Mirel";
    fs::create_directories(app);
    std::ofstream(app / ".mirel-bundle") << testing::marker_for(version);
    std::ofstream(app / "VERSION") << version;
    // Progress is sent while a download runs in the background, so the script list is written
    // under the mutex and must be read under it as well.
    hub.pages.add("main", "main", [this](std::string script) {
      std::lock_guard lock(mutex);
      scripts.push_back(std::move(script));
    });
    // The page's document has the same id, "doc-1", that start() puts into each call.
    hub.pages.document_started("main", "doc-1");
    // The endpoint needs the port of the running server, so the settings can only be built here,
    // after the server member exists.
    const json settings{{"pubkey", MIREL_DEV_PUBKEY}, {"endpoints", {server.url("/manifest")}}};
    EXPECT_TRUE(plugin.initialize(&settings));
    plugin.attach({.identifier = MIREL_IDENTIFIER,
                   .current_version = version,
                   .install_location = app,
                   .test_ca_file = UpdateServer::ca_file()});
  }
  // The body runs before the members are destroyed, so the folder goes while the plug-in and the
  // server still exist.
  ~Fixture() { fs::remove_all(root); }
  static int& counter() {
    static int n = 0;
    return n;
  }

  // Announces `version` and serves `archive` with a genuine signature. The version is not compared
  // with the one inside the archive, which lets a test announce one release and serve another.
  // Members of `extra` are laid over the top level of the manifest and replace members of the same
  // name. The default path sends a body without a length.
  void publish(const std::string& version, const std::string& archive, json extra = {},
               const std::string& path = "/archive-chunked") {
    // The JSON library reads a braced list as an object when each element is a pair that begins
    // with a string, hence the doubled braces around single members.
    json manifest{{"version", version},
                  {"platforms",
                   {{platform_key(), {{"url", server.url(path)}, {"signature", sign(archive)}}}}}};
    for (auto& [k, v] : extra.items()) manifest[k] = v;
    server.set_manifest(manifest.dump());
    server.set_archive(archive);
  }

  // Waits for the answer, for up to 20 seconds. A test that needs to act while the command is
  // still running uses start() instead.
  std::string call(const std::string& command, json body) {
    return start(command, std::move(body))->get();
  }

  // Hands the call to the plug-in and returns at once.
  std::shared_ptr<Answer> start(const std::string& command, json body) {
    // Shared with the answer callback, so the promise still exists when a late answer arrives
    // after the test has let go of its own pointer.
    auto answer = std::make_shared<Answer>();
    bridge::BridgeCall call{.command = "plugin:updater|" + command,
                            .caller_url = *net::Url::parse("bridge://localhost"),
                            .body = std::move(body),
                            .document = "doc-1"};
    // The callback fulfils a promise, which throws if it is set a second time, so a command may
    // answer at most once.
    bridge::Invocation invocation(
        std::move(call), command, {"main", "main"}, {}, nullptr,
        [answer](bridge::CallAnswer a) { answer->promise.set_value(std::move(a)); }, &hub);
    // The plug-in must take the call even when its arguments are wrong; such errors come back
    // through the answer, not through this result.
    EXPECT_TRUE(plugin.handle(invocation));
    return answer;
  }

  // The channel messages sent to the page, as JSON texts, in order.
  std::vector<std::string> messages() {
    // The list is copied under the lock and handed out by value, so callers can look at it while a
    // download keeps adding scripts. It is not cleared between commands: a second download in the
    // same fixture adds to the first one's messages.
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    // Picks the progress records out of the surrounding script text. The data part is optional
    // because Finished has none, and it must be a flat object, since the pattern stops at the
    // first closing brace. Channel records of other shapes, such as the end record, are skipped.
    static const std::regex record(R"(\{"event":"[A-Za-z]+"(,"data":\{[^}]*\})?\})");
    for (const auto& script : scripts) {
      for (std::sregex_iterator it(script.begin(), script.end(), record), end; it != end; ++it) {
        out.push_back(it->str());
      }
    }
    return out;
  }

  // Counts what the page "main" holds open: pending updates from check and archives from download.
  std::size_t resources() { return hub.resources.webview("main")->size(); }
};

// Drops the three characters of "ok:" and reads the id from either form: check answers an object
// with a "rid" member, download a bare number. An error text, "none" or "ok:null" makes the JSON
// library throw, so a test that skips its own check still stops here.
std::uint32_t rid_of(const std::string& answer) {
  auto value = json::parse(answer.substr(3));
  return value.is_object() ? value["rid"].get<std::uint32_t>() : value.get<std::uint32_t>();
}

TEST(UpdaterCommands, CheckDownloadInstallReplacesTheApplication) {
  Fixture f;
  // Kept in a variable because the total of the progress messages is compared with its size
  // further down.
  const std::string archive = bundle_archive("0.2.0");
  // The values are chosen to change on the way: the leading "v" of the version is dropped in the
  // answer, and the fraction .500 of the date comes back as .5.
  f.publish("v0.2.0", archive,
            {{"notes", "Notes"},
             {"pub_date", "2024-05-01T10:00:00.500+02:00"},
             {"b", {{"z", 1}, {"a", 2}}}});

  const std::string checked = f.call("check", json::object());
  // rfind with position 0 looks only at the start of the text, so it serves as a prefix test. The
  // answer is printed on failure because it then holds the error text.
  ASSERT_EQ(checked.rfind("ok:", 0), 0u) << checked;
  const std::uint32_t pending = rid_of(checked);
  // Only the part before rawJson is compared whole, as the rest carries the server's address and a
  // signature. Were rawJson absent, find would give npos, substr the whole answer, and the
  // comparison would fail.
  EXPECT_EQ(
      checked.substr(0, checked.find(R"("rawJson":)")),
      "ok:{\"rid\":" + std::to_string(pending) +
          R"(,"currentVersion":"0.1.0","version":"0.2.0","date":"2024-05-01T10:00:00.5+02:00","body":"Notes",)");
  EXPECT_NE(checked.find(R"("rawJson":{"b":{"a":2,"z":1},"notes":"Notes","platforms":{)"),
            std::string::npos)
      << checked;

  // The download's answer is the id of a stored archive. Nothing is written to the application
  // folder until install is given that id together with the pending update's.
  const std::string downloaded =
      f.call("download", {{"rid", pending}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_EQ(downloaded.rfind("ok:", 0), 0u) << downloaded;
  const std::uint32_t bytes = rid_of(downloaded);
  // Three chunks: Started (the chunked body has no length), one Progress each, Finished.
  std::vector<std::string> expected{R"({"event":"Started","data":{"contentLength":null}})"};
  const std::vector<std::string> seen = f.messages();
  // Makes front() and back() valid and ensures at least one message between them.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), expected.front());
  EXPECT_EQ(seen.back(), R"({"event":"Finished"})");
  std::uint64_t total = 0;
  // The transport may cut the body differently from the way the server wrote it, so the number of
  // Progress messages is left open and only their sum is fixed. Writing i + 1 < size() skips the
  // last message without subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        seen[i], m, std::regex(R"(\{"event":"Progress","data":\{"chunkLength":(\d+)\}\})")))
        << seen[i];
    total += std::stoull(m[1]);
  }
  EXPECT_EQ(total, archive.size());
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.1.0");  // nothing installed yet
  // The pending update and the downloaded archive.
  EXPECT_EQ(f.resources(), 2u);

  EXPECT_EQ(f.call("install", {{"updateRid", pending}, {"bytesRid", bytes}}), "ok:null");
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.2.0");
  // The execute bit comes from the mode 0755 stored in the archive, so unpacking has to carry
  // modes over as well as contents.
  EXPECT_EQ(fs::status(f.app / "mirel").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(f.resources(), 1u);  // the archive's resource is closed, the pending update stays
  // The installed archive is gone: installing it again names its id.
  EXPECT_EQ(f.call("install", {{"updateRid", pending}, {"bytesRid", bytes}}),
            "error:The resource id " + std::to_string(bytes) + " is invalid.");
  // Only the application folder is left beside it: no work folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(f.root)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Mirel"});
}

TEST(UpdaterCommands, DownloadAndInstallLeavesNoArchiveBehind) {
  Fixture f;
  f.publish("0.3.0", bundle_archive("0.3.0"));
  const std::string checked = f.call("check", {{"allowDowngrades", false}});
  ASSERT_EQ(checked.rfind("ok:", 0), 0u) << checked;
  // Unlike the two-step way, the archive does not become a resource here: the count below stays at
  // one, the pending update.
  EXPECT_EQ(
      f.call("download_and_install", {{"rid", rid_of(checked)}, {"onEvent", "__CHANNEL__:3"}}),
      "ok:null");
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.3.0");
  EXPECT_EQ(f.resources(), 1u);
  EXPECT_EQ(f.messages().back(), R"({"event":"Finished"})");
}

TEST(UpdaterCommands, NoNewerReleaseAnswersNullAndStoresNothing) {
  Fixture f;
  // The announced version equals the installed 0.1.0, so it is not newer and the answer is null
  // with no resource behind it.
  f.publish("0.1.0", bundle_archive("0.1.0"));
  EXPECT_EQ(f.call("check", json::object()), "ok:null");
  EXPECT_EQ(f.resources(), 0u);
  // A downgrade when allowed is an update; without notes or date both are null.
  f.publish("0.0.9", bundle_archive("0.0.9"));
  const std::string checked = f.call("check", {{"allowDowngrades", true}});
  EXPECT_NE(checked.find(R"("version":"0.0.9","date":null,"body":null,"rawJson":{)"),
            std::string::npos)
      << checked;
}

TEST(UpdaterCommands, ResourceIdsAndArgumentsAreChecked) {
  Fixture f;
  const std::string archive = bundle_archive("0.2.0");
  f.publish("0.2.0", archive);
  // Real ids of both kinds are needed, so that the cases below can pass an id that exists but
  // belongs to the wrong kind of resource.
  const std::uint32_t pending = rid_of(f.call("check", json::object()));
  const std::uint32_t bytes =
      rid_of(f.call("download", {{"rid", pending}, {"onEvent", "__CHANNEL__:1"}}));
  // Short names for use in the expected texts of the table.
  const std::string p = std::to_string(pending), b = std::to_string(bytes);
  struct Case {
    const char* command;
    json body;
    std::string expected;
  };
  // Header lists of pairs are spelled with json::array, because the library would turn a braced
  // {{"a", 1}} into the object {"a":1}. The list with three elements cannot be read as a pair, so
  // it stays an array without that help. The last case has well-formed arguments and fails later,
  // when the header name itself is checked.
  const std::vector<Case> cases = {
      // A downloaded archive is not a pending update, and the reverse: the first id is named.
      {"install",
       {{"updateRid", bytes}, {"bytesRid", pending}},
       "The resource id " + b + " is invalid."},
      {"install",
       {{"updateRid", pending}, {"bytesRid", pending}},
       "The resource id " + p + " is invalid."},
      {"download",
       {{"rid", bytes}, {"onEvent", "__CHANNEL__:1"}},
       "The resource id " + b + " is invalid."},
      {"download",
       {{"rid", 12345}, {"onEvent", "__CHANNEL__:1"}},
       "The resource id 12345 is invalid."},
      {"download",
       {{"onEvent", "__CHANNEL__:1"}},
       "invalid args `rid` for command `download`: command download missing required key rid"},
      {"download",
       {{"rid", -1}, {"onEvent", "__CHANNEL__:1"}},
       "invalid args `rid` for command `download`: invalid value: -1, expected u32"},
      {"download",
       {{"rid", pending}, {"onEvent", "nope"}},
       "invalid args `onEvent` for command `download`: invalid channel string"},
      {"download_and_install",
       {{"rid", pending}},
       "invalid args `onEvent` for command `download_and_install`: command download_and_install "
       "missing required key onEvent"},
      {"install",
       {{"updateRid", pending}},
       "invalid args `bytesRid` for command `install`: command install missing required key "
       "bytesRid"},
      {"check",
       {{"headers", "x"}},
       "invalid args `headers` for command `check`: invalid type: string, expected a sequence"},
      {"check",
       {{"headers", {{"a", "b", "c"}}}},
       "invalid args `headers` for command `check`: invalid length 3, expected a tuple of size 2"},
      {"check",
       {{"headers", json::array({json::array({"a", 1})})}},
       "invalid args `headers` for command `check`: invalid type: number, expected a string"},
      {"check",
       {{"timeout", 1.5}},
       "invalid args `timeout` for command `check`: invalid value: 1.5, expected u64"},
      {"check",
       {{"allowDowngrades", "yes"}},
       "invalid args `allowDowngrades` for command `check`: [json.exception.type_error.302] type "
       "must be boolean, but is string"},
      {"check",
       {{"headers", json::array({json::array({"bad name", "v"})})}},
       "invalid HTTP header name"},
  };
  // The body is copied into each call, so it can still be printed when the comparison fails.
  for (const auto& c : cases) {
    EXPECT_EQ(f.call(c.command, c.body), "error:" + c.expected) << c.command << " " << c.body;
  }
  // Still the pending update and the archive: none of the failed calls closed a resource or left a
  // new one behind.
  EXPECT_EQ(f.resources(), 2u);
}

TEST(UpdaterCommands, DownloadHeadersReplaceTheChecksHeaders) {
  Fixture f;
  f.publish("0.2.0", bundle_archive("0.2.0"));
  // json::array is needed here too: a braced pair of strings would become an object, and the
  // command expects a sequence of pairs.
  const std::uint32_t pending =
      rid_of(f.call("check", {{"headers", json::array({json::array({"X-From", "check"})})}}));
  // Returns the newest request for an archive, skipping those for the manifest. The prefix
  // "/archive" also covers the path "/archive-chunked" used by publish(). With no such request it
  // returns an empty record, which has no header values.
  auto last_archive_request = [&] {
    test_support::SeenRequest last;
    for (const auto& r : f.server.requests()) {
      if (r.target.rfind("/archive", 0) == 0) last = r;
    }
    return last;
  };
  // Without headers of its own, the download sends those given to check.
  ASSERT_EQ(f.call("download", {{"rid", pending}, {"onEvent", "__CHANNEL__:1"}}).rfind("ok:", 0),
            0u);
  EXPECT_EQ(last_archive_request().values("X-From"), std::vector<std::string>{"check"});
  // Headers given to a download take the place of the stored ones as a whole; the two lists are
  // not merged, so X-From is missing from this request.
  ASSERT_EQ(f.call("download", {{"rid", pending},
                                {"onEvent", "__CHANNEL__:1"},
                                {"headers", json::array({json::array({"X-Other", "1"})})}})
                .rfind("ok:", 0),
            0u);
  EXPECT_TRUE(last_archive_request().values("X-From").empty());
  EXPECT_EQ(last_archive_request().values("X-Other"), std::vector<std::string>{"1"});
  // The stored update kept the check's headers.
  ASSERT_EQ(f.call("download", {{"rid", pending}, {"onEvent", "__CHANNEL__:1"}}).rfind("ok:", 0),
            0u);
  EXPECT_EQ(last_archive_request().values("X-From"), std::vector<std::string>{"check"});
}

TEST(UpdaterCommands, FailuresAnswerTheUpdateErrorText) {
  Fixture f;
  const std::string archive = bundle_archive("0.2.0");
  // Called for the archive it puts on the server; its manifest is replaced just below by one with
  // the wrong signature.
  f.publish("0.2.0", archive);
  // A signature of other bytes: the download fails and stores nothing.
  json manifest{{"version", "0.2.0"},
                {"platforms",
                 {{platform_key(),
                   {{"url", f.server.url("/archive")}, {"signature", sign("other bytes")}}}}}};
  f.server.set_manifest(manifest.dump());
  const std::uint32_t pending = rid_of(f.call("check", json::object()));
  EXPECT_EQ(f.call("download_and_install", {{"rid", pending}, {"onEvent", "__CHANNEL__:1"}}),
            "error:The signature verification failed");
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.1.0");
  // Only the pending update: the failed download left no archive behind.
  EXPECT_EQ(f.resources(), 1u);
  // An archive without the application marker is refused by the installation.
  auto gz = testing::TarBuilder().dir("X/").file("X/VERSION", "9").gzip();
  const std::string foreign(gz.begin(), gz.end());
  // This archive is signed correctly, so it passes the check that stopped the first one and the
  // refusal comes from looking at its content. A new check is needed because the first pending
  // update was made from the manifest with the wrong signature.
  f.publish("0.2.0", foreign);
  const std::uint32_t again = rid_of(f.call("check", json::object()));
  EXPECT_EQ(f.call("download_and_install", {{"rid", again}, {"onEvent", "__CHANNEL__:1"}}),
            "error:The update archive does not hold a Mirel application folder");
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.1.0");
}

// A hostile server: a manifest that is valid but carries an ignored member nested 100,000 deep.
// The check answers an error and the process lives; a manifest just within the depth limit is
// still an update whose raw text comes back whole.
TEST(UpdaterCommands, ADeeplyNestedManifestIsRefusedNotFollowed) {
  Fixture f;
  const std::string archive = bundle_archive("0.2.0");
  f.publish("0.2.0", archive);
  // Builds a manifest that gives url and signature at the top level instead of under "platforms",
  // a form that check accepts as well.
  auto manifest_with = [&](std::size_t depth) {
    json manifest{{"version", "0.2.0"},
                  {"url", f.server.url("/archive")},
                  {"signature", sign(archive)},
                  {"x", 0}};
    // The nesting is put in as text because the library's dump() calls itself once per level, and
    // a tree 100,000 deep could exhaust the stack of the test itself.
    std::string text = manifest.dump();
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    // The 5 is the length of "x":0 with its quotes. A depth of 2 turns it into "x":[[]].
    text.replace(text.find(R"("x":0)"), 5, "\"x\":" + nested);
    return text;
  };
  f.server.set_manifest(manifest_with(100000));
  EXPECT_EQ(f.call("check", json::object()),
            "error:error decoding response body: JSON nested deeper than 1000 levels");
  EXPECT_EQ(f.resources(), 0u);

  // Together that is 1000 levels, the largest depth allowed; one more would be refused.
  f.server.set_manifest(manifest_with(999));  // 999 + the manifest object itself
  const std::string checked = f.call("check", json::object());
  // Only the start is printed, because a good answer contains the nested text in full.
  ASSERT_EQ(checked.rfind("ok:", 0), 0u) << checked.substr(0, 200);
  EXPECT_NE(checked.find(std::string(999, '[') + std::string(999, ']')), std::string::npos);
  EXPECT_EQ(
      f.call("download_and_install", {{"rid", rid_of(checked)}, {"onEvent", "__CHANNEL__:1"}}),
      "ok:null");
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.2.0");
}

TEST(UpdaterCommands, ExitStopsARunningDownloadAndAnswersNoOne) {
  Fixture f;
  // The archive is served from a path that stops midway, so the download cannot finish by itself.
  f.publish("0.2.0", bundle_archive("0.2.0"), {}, "/stall");
  const std::uint32_t pending = rid_of(f.call("check", json::object()));
  // start() is used because no answer will come; call() would block for its full 20 seconds.
  auto answer = f.start("download", {{"rid", pending}, {"onEvent", "__CHANNEL__:1"}});
  // The server sends half the archive, then waits: the download is under way.
  for (int i = 0; i < 2000 && f.messages().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(f.messages().size(), 2u);
  // Exiting returns once the transfer has stopped, without waiting for the server: by then the
  // download has let go of its channel (the end record was sent while the bridge still exists),
  // and its answer was dropped.
  f.plugin.on_run_event({bridge::RunEventKind::Exiting});
  {
    // The raw scripts are read here, since messages() filters out the end record.
    std::lock_guard lock(f.mutex);
    ASSERT_FALSE(f.scripts.empty());
    EXPECT_NE(f.scripts.back().find("end: true"), std::string::npos) << f.scripts.back();
  }
  // This test still holds the Answer and with it the promise, so a dropped answer shows as a
  // future that stays unready, not as a broken promise.
  EXPECT_EQ(answer->future.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(f.resources(), 1u);
  // Released only now, so that the checks above ran while the server was still holding the
  // request.
  f.server.release();
}

// ---- Deltas -------------------------------------------------------------------------------------

// Announces `version` with `archive` and a delta from `from` served as `served`, signed as
// `signed_bytes`.
void publish_with_delta(Fixture& f, const std::string& version, const std::string& archive,
                        const std::string& from, const std::string& served,
                        const std::string& signed_bytes) {
  // Called for the archive; the manifest it sets is replaced by the one below, which also lists
  // the delta.
  f.publish(version, archive);
  // The archive's signature is genuine here, while the delta's covers `signed_bytes`. Passing
  // other bytes as `served` gives a delta that fails verification, and passing the same damaged
  // bytes twice gives one that verifies but cannot be applied. The extra braces around the delta's
  // members make "deltas" an array with one object.
  const json manifest = {{"version", version},
                         {"platforms",
                          {{platform_key(),
                            {{"url", f.server.url("/archive-chunked")},
                             {"signature", sign(archive)},
                             {"deltas",
                              {{{"from", from},
                                {"url", f.server.url("/delta")},
                                {"signature", sign(signed_bytes)}}}}}}}}};
  f.server.set_manifest(manifest.dump());
  f.server.set_delta(served);
}

// The release 0.2.0 as a folder (the same content as bundle_archive("0.2.0")) plus a large file
// that did not change since 0.1.0, and the delta to it from the installed 0.1.0.
struct DeltaRelease {
  // Lies beside the fixture's root, not in it, because tests expect the root to hold only the
  // application folder.
  fs::path next;
  std::string delta;

  // Also changes the installation: data.bin is added to the application folder before the delta is
  // computed from it. Construct this right after the Fixture, and edit the installed files only
  // afterwards if the delta is meant not to fit.
  explicit DeltaRelease(Fixture& f)
      : next(f.root.parent_path() / (f.root.filename().native() + "-next")) {
    // A fixed seed gives the same bytes on each run. Random bytes hardly compress, so a small
    // delta can only come from reusing the installed file, not from packing it well.
    std::string unchanged(200000, '\0');
    std::mt19937 random(7);
    for (auto& c : unchanged) c = static_cast<char>(random());
    std::ofstream(f.app / "data.bin", std::ios::binary) << unchanged;
    fs::create_directories(next);
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before make_delta reads them.
    std::ofstream(next / ".mirel-bundle") << testing::marker_for("0.2.0");
    std::ofstream(next / "mirel") << "#!/bin/sh\necho 0.2.0\n";
    fs::permissions(next / "mirel", fs::perms(0755));
    std::ofstream(next / "VERSION") << "0.2.0";
    std::ofstream(next / "data.bin", std::ios::binary) << unchanged;
    auto made = release::make_delta(f.app, next);
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow. After a failure the delta stays empty.
    EXPECT_TRUE(made) << made.error().message;
    if (made) delta = std::move(*made);
  }
  ~DeltaRelease() { fs::remove_all(next); }

  // Publishes the full archive of 0.2.0 with a delta from `from` served as `served`, signed as
  // `signed_bytes`.
  void publish(Fixture& f, const std::string& from, const std::string& served,
               const std::string& signed_bytes) {
    publish_with_delta(f, "0.2.0", bundle_archive("0.2.0"), from, served, signed_bytes);
  }
};

// Maps each path below `root` to its permissions and content, so that comparing two maps covers
// names, modes and bytes at once. The mode is written in decimal: a file with 0755 starts with
// "493:". Folders have an empty content, and the map's order hides the order in which the file
// system lists entries.
std::map<std::string, std::string> folder_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files[fs::relative(entry.path(), root)] =
        std::to_string(static_cast<unsigned>(fs::status(entry.path()).permissions())) + ":" +
        (entry.is_regular_file() ? read_file(entry.path()) : "");
  }
  return files;
}

// Sums the chunk lengths of the Progress messages; Started and Finished do not match the pattern
// and add nothing.
std::uint64_t progress_bytes(const std::vector<std::string>& messages) {
  std::uint64_t total = 0;
  const std::regex chunk(R"(\{"event":"Progress","data":\{"chunkLength":(\d+)\}\})");
  for (const auto& m : messages) {
    std::smatch found;
    if (std::regex_match(m, found, chunk)) total += std::stoull(found[1]);
  }
  return total;
}

TEST(UpdaterDelta, ADeltaFromTheInstalledVersionIsDownloadedInsteadOfTheArchive) {
  Fixture f;
  DeltaRelease release(f);
  // The leading "v" of the base version is ignored, so "v0.1.0" matches the installed 0.1.0.
  release.publish(f, "v0.1.0", release.delta, release.delta);
  const std::string checked = f.call("check", json::object());
  ASSERT_EQ(checked.rfind("ok:", 0), 0u) << checked;
  EXPECT_EQ(
      f.call("download_and_install", {{"rid", rid_of(checked)}, {"onEvent", "__CHANNEL__:3"}}),
      "ok:null");
  // Equality includes data.bin, which the full archive lacks, so the folder can only have been
  // made by the delta.
  EXPECT_EQ(folder_files(f.app), folder_files(release.next));
  EXPECT_EQ(f.server.count("/delta"), 1u);
  // count() goes by prefix, so this covers "/archive-chunked", the path the manifest names.
  EXPECT_EQ(f.server.count("/archive"), 0u);
  const auto seen = f.messages();
  ASSERT_GE(seen.size(), 3u);
  // The delta is served with a length, so Started carries a number here where the chunked archive
  // gives null.
  EXPECT_EQ(seen.front(), R"({"event":"Started","data":{"contentLength":)" +
                              std::to_string(release.delta.size()) + "}}");
  EXPECT_EQ(seen.back(), R"({"event":"Finished"})");
  EXPECT_EQ(progress_bytes(seen), release.delta.size());
  EXPECT_LT(release.delta.size(), 10000u);  // the unchanged 200 kB file did not travel
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(f.root)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Mirel"});
}

// Whatever goes wrong on the delta's way, the full archive is downloaded once and installed.
TEST(UpdaterDelta, AnyFailureOfTheDeltaFallsBackToTheFullArchiveOnce) {
  struct Case {
    const char* name;
    // Given the delta, what the server serves and what the manifest's signature covers.
    std::function<void(Fixture&, std::string& served, std::string& signed_bytes)> spoil;
  };
  // The cases fail at different stages: the first at the signature, the others with a valid
  // signature over what is served, so that reading the delta or applying it to the installed files
  // has to notice.
  const std::vector<Case> cases = {
      {"a tampered delta",
       [](Fixture&, std::string& served, std::string&) { served[served.size() / 2] ^= 1; }},
      {"a truncated delta, signed as it is",
       [](Fixture&, std::string& served, std::string& signed_bytes) {
         served.resize(served.size() / 2);
         signed_bytes = served;
       }},
      {"a base file changed locally",
       [](Fixture& f, std::string&, std::string&) {
         std::ofstream(f.app / "data.bin", std::ios::binary) << "edited";
       }},
      {"a delta for another base",
       [](Fixture& f, std::string& served, std::string& signed_bytes) {
         // Another installation of 0.1.0, with a plug-in this one lacks and the release keeps.
         const fs::path other = f.root / "Other";
         // The same path as DeltaRelease::next, worked out again because the function is given
         // only the fixture.
         const fs::path next = f.root.parent_path() / (f.root.filename().native() + "-next");
         fs::copy(f.app, other, fs::copy_options::recursive);
         // The same file on both sides makes the delta refer to it as already installed, and this
         // installation does not have it.
         std::ofstream(other / "plugin.so") << "a plug-in";
         std::ofstream(next / "plugin.so") << "a plug-in";
         served = *release::make_delta(
             other, f.root.parent_path() / (f.root.filename().native() + "-next"));
         signed_bytes = served;
         // Removed because the root is expected to hold only the application folder at the end.
         fs::remove_all(other);
       }},
      // Opening a FIFO waits for a writer: the update hung for ever, and with it the exit.
      {"a FIFO in place of the installed files the delta reuses and patches",
       [](Fixture& f, std::string&, std::string&) {
         for (const char* name : {"data.bin", "VERSION"}) {
           fs::remove(f.app / name);
           // A failing ASSERT leaves only this lambda, not the test around it.
           ASSERT_EQ(::mkfifo((f.app / name).c_str(), 0644), 0);
         }
       }},
      {"an empty delta",
       [](Fixture&, std::string& served, std::string& signed_bytes) {
         served.clear();
         signed_bytes.clear();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, folder and counters, so "once" can be checked as a count of
    // 1.
    Fixture f;
    DeltaRelease release(f);
    std::string served = release.delta;
    std::string signed_bytes = release.delta;
    // Runs after the delta was made and before it is published and signed, so a case can change
    // the installation, the served bytes or the signed bytes.
    c.spoil(f, served, signed_bytes);
    release.publish(f, "0.1.0", served, signed_bytes);
    const std::string checked = f.call("check", json::object());
    ASSERT_EQ(checked.rfind("ok:", 0), 0u) << checked;
    EXPECT_EQ(
        f.call("download_and_install", {{"rid", rid_of(checked)}, {"onEvent", "__CHANNEL__:3"}}),
        "ok:null");
    EXPECT_EQ(read_file(f.app / "VERSION"), "0.2.0");
    EXPECT_EQ(read_file(f.app / "mirel"), "#!/bin/sh\necho 0.2.0\n");
    EXPECT_FALSE(fs::exists(f.app / "data.bin"));  // the archive's folder, not the delta's
    EXPECT_EQ(f.server.count("/delta"), 1u);
    EXPECT_EQ(f.server.count("/archive-chunked"), 1u);
    // Progress counts what was downloaded: the delta's bytes and the archive's.
    EXPECT_EQ(progress_bytes(f.messages()), served.size() + bundle_archive("0.2.0").size());
    EXPECT_EQ(f.messages().back(), R"({"event":"Finished"})");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(f.root)) {
      names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Mirel"});
  }
}

TEST(UpdaterDelta, ADeltaFromAnotherVersionIsLeftAlone) {
  Fixture f;
  DeltaRelease release(f);
  // The delta itself would fit. Only the base version in the manifest, 0.0.9 instead of the
  // installed 0.1.0, keeps it from being requested.
  release.publish(f, "0.0.9", release.delta, release.delta);
  const std::string checked = f.call("check", json::object());
  ASSERT_EQ(checked.rfind("ok:", 0), 0u) << checked;
  EXPECT_EQ(
      f.call("download_and_install", {{"rid", rid_of(checked)}, {"onEvent", "__CHANNEL__:3"}}),
      "ok:null");
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.2.0");
  EXPECT_EQ(f.server.count("/delta"), 0u);
  EXPECT_EQ(f.server.count("/archive-chunked"), 1u);
}

// ---- What is installed is what the maker signed for this release ------------------------------

std::vector<std::string> entries_of(const fs::path& folder) {
  // The order of a folder listing is unspecified; the callers expect a single entry, so it does
  // not matter to them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Anyone who can answer the manifest request can announce any version; the maker's genuine,
// signed old archive must not install under it (a downgrade to a release with known holes).
TEST(UpdaterRollback, AGenuineOldArchiveUnderANewerAnnouncementIsRefused) {
  const std::string refusal =
      "error:The update archive holds version 0.1.0, not the announced 9.0.0; refusing to install "
      "it";
  // Both ways of installing are run, since the version must be compared whether the archive comes
  // straight from the download or from a stored resource.
  for (const bool in_two_steps : {false, true}) {
    SCOPED_TRACE(in_two_steps ? "download, then install" : "download_and_install");
    Fixture f("0.2.0");
    // The signature covers the bytes of the 0.1.0 archive and is valid; only the announced number
    // differs from the content.
    f.publish("9.0.0", bundle_archive("0.1.0"));
    const std::string checked = f.call("check", json::object());
    ASSERT_EQ(checked.rfind("ok:", 0), 0u) << checked;
    const std::uint32_t pending = rid_of(checked);
    if (in_two_steps) {
      const std::string downloaded =
          f.call("download", {{"rid", pending}, {"onEvent", "__CHANNEL__:7"}});
      ASSERT_EQ(downloaded.rfind("ok:", 0), 0u) << downloaded;  // the signature is genuine
      EXPECT_EQ(f.call("install", {{"updateRid", pending}, {"bytesRid", rid_of(downloaded)}}),
                refusal);
    } else {
      EXPECT_EQ(f.call("download_and_install", {{"rid", pending}, {"onEvent", "__CHANNEL__:3"}}),
                refusal);
    }
    // The refusal comes before the swap: the old files are in place and no work folder is left.
    EXPECT_EQ(read_file(f.app / "VERSION"), "0.2.0");
    EXPECT_EQ(read_file(f.app / ".mirel-bundle"), testing::marker_for("0.2.0"));
    EXPECT_EQ(entries_of(f.root), std::vector<std::string>{"Mirel"});
  }
}

// The same for a delta: its list names the release it makes, and a delta to 0.1.0 announced
// as 9.0.0 is refused before anything is written (the full archive, the same old release, too).
TEST(UpdaterRollback, AGenuineOldDeltaUnderANewerAnnouncementIsRefused) {
  Fixture f("0.2.0");
  const fs::path older = f.root.parent_path() / (f.root.filename().native() + "-older");
  fs::create_directories(older);
  std::ofstream(older / ".mirel-bundle") << testing::marker_for("0.1.0");
  std::ofstream(older / "VERSION") << "0.1.0";
  // Made from the installed 0.2.0 back to 0.1.0, so it fits the installed files and its base
  // version matches. The release it names is then the remaining reason to refuse it.
  auto delta = release::make_delta(f.app, older);
  ASSERT_TRUE(delta) << delta.error().message;
  publish_with_delta(f, "9.0.0", bundle_archive("0.1.0"), "0.2.0", *delta, *delta);
  const std::string checked = f.call("check", json::object());
  ASSERT_EQ(checked.rfind("ok:", 0), 0u) << checked;
  EXPECT_EQ(
      f.call("download_and_install", {{"rid", rid_of(checked)}, {"onEvent", "__CHANNEL__:3"}}),
      "error:The update archive holds version 0.1.0, not the announced 9.0.0; refusing to "
      "install it");
  EXPECT_EQ(f.server.count("/delta"), 1u);  // refused, then the fallback, refused as well
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.2.0");
  EXPECT_EQ(entries_of(f.root), std::vector<std::string>{"Mirel"});
  fs::remove_all(older);
}

// A copy installed from a system package is updated by the package manager: the updater says so
// before it downloads anything (its location is known since start-up).
TEST(UpdaterPackagedCopy, IsRefusedBeforeAnyByteIsDownloaded) {
  Fixture f;
  DeltaRelease release(f);
  release.publish(f, "0.1.0", release.delta, release.delta);
  // Stands in for the folder in which dpkg keeps one list per package. The file name gives the
  // package, "mirel", and each line is a path the package owns, here including the application
  // folder.
  const fs::path dpkg = f.root.parent_path() / (f.root.filename().native() + "-dpkg");
  fs::create_directories(dpkg);
  std::ofstream(dpkg / "mirel.list") << "/.\n"
                                     << f.app.native() << "\n"
                                     << (f.app / "mirel").native() << "\n";
  ::setenv("MIREL_TEST_DPKG_INFO_DIR", dpkg.c_str(), 1);
  // The variable is set after the plug-in was attached, so ownership has to be looked up when a
  // command runs.
  const std::string checked = f.call("check", json::object());
  ASSERT_EQ(checked.rfind("ok:", 0), 0u) << checked;  // the page may still say what is new
  const std::string expected =
      "error:" + errors::owned_by_package_manager(f.app.native(), "mirel").message;
  EXPECT_EQ(
      f.call("download_and_install", {{"rid", rid_of(checked)}, {"onEvent", "__CHANNEL__:3"}}),
      expected);
  // The pending update survives the first refusal, so the same id can be used to try the separate
  // download command.
  EXPECT_EQ(f.call("download", {{"rid", rid_of(checked)}, {"onEvent", "__CHANNEL__:4"}}), expected);
  ::unsetenv("MIREL_TEST_DPKG_INFO_DIR");
  EXPECT_EQ(f.server.count("/delta"), 0u);
  EXPECT_EQ(f.server.count("/archive"), 0u);
  // Not even Started was sent, so the page shows no progress for a download that will not happen.
  EXPECT_TRUE(f.messages().empty());
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.1.0");
  fs::remove_all(dpkg);
}

// One authorisation request per installation: a refused or failed one ends the command, with
// no download of the full archive after a delta and no second request. Run as a user who may not
// write beside the application (root's tests drop to nobody in a child).
TEST(UpdaterPrivileged, OnePromptPerInstallationAndNoFallbackAfterIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user who may not write beside it";
  constexpr unsigned kNobody = 65534;
  // Takes the place of the system's authorisation prompt and helper. It changes nothing on disk;
  // it counts the requests, records what it was handed and returns the outcome chosen by the case.
  struct Runner final : platform::PrivilegedRunner {
    platform::PrivilegedOutcome outcome = platform::PrivilegedOutcome::Cancelled;
    int prompts = 0;
    std::string handed;  // what the helper was given to read, the payload first
    platform::PrivilegedOutcome swap_in(const platform::PrivilegedSwap& swap) override {
      ++prompts;
      const std::string payload = read_file(swap.file);
      // Verifies the payload as a helper with more rights would have to: from the files it is
      // given, without relying on the check made by the process that asked.
      const bool signed_by_maker =
          minisign::verify({reinterpret_cast<const unsigned char*>(payload.data()), payload.size()},
                           read_file(swap.signature), MIREL_DEV_PUBKEY)
              .has_value();
      // Joined as payload, "signed" or "unsigned", and version, so that the parent can compare
      // everything in one string.
      handed = payload + "|" + (signed_by_maker ? "signed" : "unsigned") + "|" + swap.version;
      return outcome;
    }
  };
  struct Case {
    const char* name;
    bool with_delta;
    bool delta_fits;
    platform::PrivilegedOutcome outcome;
    // Counted by the server: 0 shows that a dismissed or failed request is not followed by a
    // fallback to the archive.
    std::size_t archive_downloads;
  };
  const std::vector<Case> cases = {
      {"the archive, the prompt dismissed", false, false, platform::PrivilegedOutcome::Cancelled,
       1},
      {"a delta, the prompt dismissed", true, true, platform::PrivilegedOutcome::Cancelled, 0},
      {"a delta, the helper failing", true, true, platform::PrivilegedOutcome::Failed, 0},
      // A delta that does not fit fails before anyone is asked: the archive is asked for once.
      {"a delta that does not fit", true, false, platform::PrivilegedOutcome::Cancelled, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    DeltaRelease release(f);
    if (c.with_delta) {
      release.publish(f, "0.1.0", release.delta, release.delta);
    } else {
      f.publish("0.2.0", bundle_archive("0.2.0"));
    }
    // Changes a file the delta builds on after the delta was made, so applying it fails.
    if (!c.delta_fits) std::ofstream(f.app / "data.bin", std::ios::binary) << "edited";
    // The folder belongs to root, so with 0755 the other user can read it but not create anything
    // in it. That is what forces the privileged way.
    fs::permissions(f.root, fs::perms(0755));
    // The test CA, where the user can read it.
    const fs::path ca = f.root.parent_path() / (f.root.filename().native() + "-ca.pem");
    fs::copy_file(UpdateServer::ca_file(), ca, fs::copy_options::overwrite_existing);
    fs::permissions(ca, fs::perms(0644));
    // Carries the child's results to the parent, as memory is no longer shared after the fork.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The rights are dropped in a child because a process that has given up root cannot take it
    // back. The server keeps running in the parent, which is why the request counts are read
    // there.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      // The group is changed first; once the user id is dropped, the process may no longer change
      // its group. Exit code 3 makes this failure recognisable in the parent.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
      auto runner = std::make_shared<Runner>();
      runner->outcome = c.outcome;
      // Attached again to bring in the runner and the readable copy of the certificate.
      f.plugin.attach({.identifier = MIREL_IDENTIFIER,
                       .current_version = "0.1.0",
                       .privileged = runner,
                       .install_location = f.app,
                       .test_ca_file = ca.native()});
      std::string text = f.call("check", json::object());
      if (text.rfind("ok:", 0) == 0) {
        text =
            f.call("download_and_install", {{"rid", rid_of(text)}, {"onEvent", "__CHANNEL__:3"}});
      }
      // The report is the answer, the number of prompts and what was handed over, each on its own
      // line. The payload comes last because it is binary and may contain newlines itself.
      text += "\n" + std::to_string(runner->prompts) + "\n" + runner->handed;
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buffer[4096];
    // Reads until the child's end of the pipe is closed, which works only because the parent
    // closed its own write end first. Reading comes before waitpid, as a child with a report
    // larger than the pipe's buffer would otherwise block while the parent waits for it.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Only the first two newlines separate fields; later ones belong to the payload.
    const std::size_t first = report.find('\n'), second = report.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos) << report;
    // A dismissed prompt and a failing helper give the page the same text.
    EXPECT_EQ(report.substr(0, first), "error:Failed to move the new app into place");
    EXPECT_EQ(report.substr(first + 1, second - first - 1), "1");  // one prompt
    const std::string handed = report.substr(second + 1);
    // When the delta fits, the helper is handed the delta itself; otherwise the request is made
    // for the full archive.
    const std::string payload = c.delta_fits ? release.delta : bundle_archive("0.2.0");
    // Compared inside EXPECT_TRUE so that a mismatch prints the length and not the binary payload.
    EXPECT_TRUE(handed == payload + "|signed|0.2.0") << handed.size();
    fs::remove(ca);
    EXPECT_EQ(f.server.count("/delta"), c.with_delta ? 1u : 0u);
    EXPECT_EQ(f.server.count("/archive"), c.archive_downloads);
    EXPECT_EQ(read_file(f.app / "VERSION"), "0.1.0");
    EXPECT_EQ(entries_of(f.root), std::vector<std::string>{"Mirel"});
  }
}

TEST(UpdateInfo, DatesAreWrittenInTheirShortestForm) {
  struct Case {
    const char* parsed;
    const char* written;  // nullptr: the date cannot be written
  };
  // Trailing zeros of the fraction are dropped, an offset of zero becomes "Z", and a single
  // nanosecond keeps its nine digits. A lower-case "z" is accepted on input and written in upper
  // case.
  const std::vector<Case> cases = {
      {"2024-05-01T10:00:00.500+02:00", "2024-05-01T10:00:00.5+02:00"},
      {"2024-05-01T08:00:00+00:00", "2024-05-01T08:00:00Z"},
      {"2024-05-01T08:00:00.000000001-01:30", "2024-05-01T08:00:00.000000001-01:30"},
      {"0000-01-01T00:00:00z", "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    PendingUpdate u;
    u.current_version = "0.1.0";
    u.version = "0.2.0";
    u.date = *DateTime::parse_rfc3339(c.parsed);
    auto text = update_info_json(9, u);
    ASSERT_TRUE(text) << c.parsed;
    // A pending update without notes and raw manifest gives null for both, so the page finds the
    // same members in each answer.
    EXPECT_EQ(*text,
              std::string(R"({"rid":9,"currentVersion":"0.1.0","version":"0.2.0","date":")") +
                  c.written + R"(","body":null,"rawJson":null})");
  }
  PendingUpdate odd;
  // An RFC 3339 offset has only hours and minutes, so one of 30 seconds cannot be written.
  odd.date = DateTime{.year = 2024, .offset_seconds = 30};
  EXPECT_EQ(update_info_json(1, odd).error().message, "Failed to format date");
  // The format has four digits for the year, which ends at 9999.
  odd.date = DateTime{.year = 10000};
  EXPECT_EQ(update_info_json(1, odd).error().message, "Failed to format date");
}

TEST(UpdateInfo, ProgressMessages) {
  using K = DownloadProgress::Kind;
  EXPECT_EQ(progress_json({K::Started, 42}), R"({"event":"Started","data":{"contentLength":42}})");
  // An unknown length is written as null instead of leaving the member out.
  EXPECT_EQ(progress_json({K::Started, std::nullopt}),
            R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(progress_json({K::Progress, std::nullopt, 7}),
            R"({"event":"Progress","data":{"chunkLength":7}})");
  // Finished has no data member at all, which the pattern in Fixture::messages() allows for.
  EXPECT_EQ(progress_json({K::Finished}), R"({"event":"Finished"})");
}

}  // namespace
}  // namespace mirel::update
