// The self-update as a page drives it in the built shell: a copy of the shell installed in an
// application folder of the test's own checks a local HTTPS update server, downloads the signed
// archive with progress messages and installs it; the folder is then checked from outside. The
// hosted page may call none of the updater's commands.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "delta.hpp"
#include "report_server.hpp"
#include "shell_harness.hpp"
#include "update_server.hpp"

namespace mirel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::UpdateServer;

// Runs in the built-in page: check, download with its progress messages, the two resource-id
// mistakes, install, and installing the same archive again; or (MODE 'twice') two updates in a
// row.
constexpr const char* kLocalFlow = R"(
if (location.protocol === 'bridge:') {
  window.stop();
  const REPORT = (o) => { location.href = 'REPORT_URL?v=' + encodeURIComponent(JSON.stringify(o)); };
  setTimeout(async () => {
    const I = window.__BRIDGE_INTERNALS__;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const waitFor = (test, ms = 60000) => new Promise((resolve) => {
      const start = Date.now();
      const poll = () => (test() || Date.now() - start > ms ? resolve(test()) : setTimeout(poll, 10));
      poll();
    });
    const r = {};
    if (MODE === 'twice') {
      // Two updates in a row in one run, each a check and a download_and_install.
      r.rounds = [];
      for (let round = 0; round < 2; ++round) {
        const check = await settle(I.invoke('plugin:updater|check', {}));
        const entry = { version: check.ok ? check.ok.version : check };
        if (check.ok) {
          const onEvent = `__CHANNEL__:${I.transformCallback(() => {})}`;
          entry.install = await settle(I.invoke('plugin:updater|download_and_install', { rid: check.ok.rid, onEvent }));
        }
        r.rounds.push(entry);
      }
      REPORT(r);
      return;
    }
    // The messages in short: the first and the last, how many Progress messages and their bytes,
    // whether every index arrived, and the count the end record gave.
    const summary = (events, end) => {
      const progress = events.slice(1, -1);
      return {
        first: events[0], last: events[events.length - 1], end,
        complete: events.length === end && events.every((e) => e !== undefined),
        progress: progress.length,
        allProgress: progress.every((e) => e && e.event === 'Progress'),
        bytes: progress.reduce((n, e) => n + (e && e.data ? e.data.chunkLength : 0), 0),
      };
    };
    const step = (name) => fetch('STEP_URL?v=' + encodeURIComponent(name), { mode: 'no-cors' }).catch(() => {});
    const settleStep = (name, p) => { step(name); return settle(p).then((v) => { step(name + ' ' + JSON.stringify(v).slice(0, 200)); return v; }); };
    try {
      r.check = await settleStep('check', I.invoke('plugin:updater|check', {}));
      r.keys = Object.keys(r.check.ok);
      const pending = r.check.ok.rid;
      const events = [];
      let end = null;
      const id = I.transformCallback((record) => {
        if (record.end) end = record.index; else events[record.index] = record.message;
      });
      const onEvent = `__CHANNEL__:${id}`;
      if (MODE === 'steps') {
        r.download = await settleStep('download', I.invoke('plugin:updater|download', { rid: pending, onEvent }));
        await waitFor(() => end !== null);
        r.events = summary(events, end);
        r.swapped = await settle(I.invoke('plugin:updater|install', { updateRid: r.download.ok, bytesRid: pending }));
        r.install = await settle(I.invoke('plugin:updater|install', { updateRid: pending, bytesRid: r.download.ok }));
        r.again = await settle(I.invoke('plugin:updater|install', { updateRid: pending, bytesRid: r.download.ok }));
      } else {
        r.install = await settleStep('download_and_install', I.invoke('plugin:updater|download_and_install', { rid: pending, onEvent }));
        await waitFor(() => end !== null);
        r.events = summary(events, end);
      }
      r.pendingKept = await settle(I.invoke('plugin:resources|close', { rid: pending }));
    } catch (e) {
      r.thrown = String(e);
    }
    REPORT(r);
  }, 0);
}
)";

// Served by the report server at /remote, so it runs as an ordinary web page and not as the
// built-in one. settle turns each refusal into data, so one rejected call does not keep the next
// from being tried. The ids and the channel are made up: nothing on this page created them. The
// relative /report goes back to the server the page came from.
constexpr const char* kRemotePage = R"(<!doctype html><html><body><script>
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
(async () => {
  const I = window.__BRIDGE_INTERNALS__;
  const r = {};
  for (const c of ['check', 'download', 'install', 'download_and_install']) {
    r[c] = await settle(I.invoke('plugin:updater|' + c, { rid: 1, updateRid: 1, bytesRid: 2, onEvent: '__CHANNEL__:1' }));
  }
  location.href = '/report?v=' + encodeURIComponent(JSON.stringify(r));
})();
</script></body></html>)";

// A folder with the shell's program and swap helper, the application marker (naming
// `release`, by default the version file's text) and a version file.
void make_bundle(const fs::path& folder, const std::string& version,
                 const std::string& release = "") {
  // Makes the folder itself too, which the copies below need. copy_file throws when its target
  // exists, so each call needs a folder that has not been filled before.
  fs::create_directories(folder / "share");
  fs::copy_file(MIREL_SHELL_PATH, folder / "mirel");
  fs::copy_file(MIREL_SWAP_HELPER_PATH, folder / "mirel-swap-helper");
  // The marker and the version file can differ on purpose: ("old", "0.1.0") gives a marker with
  // version=0.1.0 and a VERSION of "old", while ("…", "0.3.0") alone puts 0.3.0 in both. The
  // temporary stream is closed at the end of the statement, so the file is complete before tar or
  // the shell reads it.
  std::ofstream(folder / ".mirel-bundle")
      << "identifier=" MIREL_IDENTIFIER "\nversion=" << (release.empty() ? version : release)
      << "\n";
  // Written without a newline, because the tests compare the whole text of the file.
  std::ofstream(folder / "share" / "VERSION") << version;
}

// Signs a file with the test key and gives the signature file's text in base64, on one line (-w0)
// so that it can stand in a JSON string. With no standard input, minisign cannot sit waiting for
// an answer. A failure is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value.
std::string sign(const fs::path& file) {
  const std::string key = std::string(MIREL_TEST_KEYS_DIR) + "/dev.key";
  const std::string command = "minisign -S -s " + key + " -m '" + file.string() + "' -x '" +
                              file.string() + ".sig' </dev/null >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return run_command("base64 -w0 '" + file.string() + ".sig'");
}

// The event log as it stands at the moment of the call, joined into one text for failure messages.
std::string events_of(const Shell& shell) {
  std::string out;
  for (const auto& line : shell.events()) out += line + "\n";
  return out;
}

// Every test starts with release 0.1.0 installed and a signed 0.2.0 offered by the update server;
// a test that needs other releases replaces the manifest before it starts its shell. The page's
// results come back through the report server, and the installed folder is read directly from
// disk.
class UpdaterE2E : public OwnDisplayTest {
 protected:
  void SetUp() override {
    OwnDisplayTest::SetUp();
    char dir[] = "/tmp/mirel-update-e2e.XXXXXX";
    root_ = mkdtemp(dir);
    // The application gets a parent folder with nothing else in it, so that a work folder or
    // backup left by an install shows up in a listing of that parent.
    installed_ = root_ / "apps" / "Mirel";
    // VERSION says "old" here and "new" in the release, so its text alone tells which folder is in
    // place after a test.
    make_bundle(installed_, "old", "0.1.0");
    // The release: the same program, another version file and one more file.
    const fs::path release = root_ / "release" / "Mirel";
    make_bundle(release, "new", "0.2.0");
    // A file the installed folder lacks: it can only appear there when the release's whole content
    // was put in place.
    std::ofstream(release / "share" / "added") << "added in the new version";
    const fs::path archive = root_ / "Mirel.tar.gz";
    // With -C the archive's entries begin with Mirel/ and not with the temporary path.
    ASSERT_EQ(std::system(("tar -C '" + (root_ / "release").string() + "' -czf '" +
                           archive.string() + "' Mirel")
                              .c_str()),
              0);
    // Kept for two uses: the server sends these bytes, and expect_progress compares their number
    // with the sum of the reported chunks.
    archive_ = read_file(archive.string());
    // The manifest's key for this machine; with MIREL_ARCH "x86_64" it is "linux-x86_64".
    const std::string platform = "linux-" + std::string(MIREL_ARCH);
    json manifest{
        {"version", "0.2.0"},
        {"notes", "New things"},
        {"pub_date", "2026-12-01T08:00:00+00:00"},
        {"platforms",
         {{platform, {{"url", server_.url("/archive-chunked")}, {"signature", sign(archive)}}}}}};
    server_.set_manifest(manifest.dump());
    server_.set_archive(archive_);
  }
  // The test's Shell is a local of the test body, so it has been ended by the time its program's
  // folder is removed here.
  void TearDown() override { fs::remove_all(root_); }

  Shell::Options options(const std::string& mode, const std::string& endpoint = "/manifest") {
    Shell::Options o{.window_url = "bridge://localhost/"};
    // The installed copy runs, not the built program, so an update replaces only this test's
    // folder.
    o.program = (installed_ / "mirel").string();
    // The script's placeholders are filled in as text. MODE gets its quotes here: for "steps" the
    // page compares 'steps' === 'twice', which is false, and then 'steps' === 'steps'. A mode that
    // is neither of these, such as "one call", takes the download_and_install branch.
    o.env = {
        {"MIREL_TEST_PAGE_SCRIPT",
         replace_all(replace_all(replace_all(kLocalFlow, "REPORT_URL", reports_.url("/report")),
                                 "STEP_URL", reports_.url("/step")),
                     "MODE", "'" + mode + "'")},
        {"MIREL_TEST_UPDATER_ENDPOINT", server_.url(endpoint)},
        {"MIREL_TEST_UPDATER_PUBKEY", MIREL_DEV_PUBKEY},
        {"MIREL_TEST_CA_FILE", UpdateServer::ca_file()}};
    return o;
  }

  // Started (the chunked body has no length), a Progress message per chunk adding up to the
  // archive, Finished; every message arrived, and the channel's end record counted them.
  void expect_progress(const json& events) {
    EXPECT_EQ(events["first"],
              json({{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
    EXPECT_EQ(events["last"], json({{"event", "Finished"}}));
    // The end record's index is the number of messages before it: Started, two Progress and
    // Finished take the indexes 0 to 3, and the end record carries 4.
    EXPECT_EQ(events["complete"], true) << events.dump();
    // How many chunks the body arrives in is not fixed, so the count has only a lower bound; the
    // sum of their lengths below must be exact.
    EXPECT_GE(events["progress"].get<int>(), 1);
    EXPECT_EQ(events["allProgress"], true);
    EXPECT_EQ(events["bytes"].get<std::uint64_t>(), archive_.size());
  }

  // The installed folder holds the release, and nothing else is left beside it.
  void expect_new_bundle_installed() {
    EXPECT_EQ(read_file((installed_ / "share" / "VERSION").string()), "new");
    EXPECT_EQ(read_file((installed_ / "share" / "added").string()), "added in the new version");
    EXPECT_TRUE(fs::is_regular_file(installed_ / ".mirel-bundle"));
    // The mode has to survive packing and unpacking, or the updated program could not be started
    // again.
    EXPECT_EQ(fs::status(installed_ / "mirel").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // The iterator gives hidden entries as well, so a leftover whose name begins with a dot is
    // also caught. Its order is unspecified, which does not matter while one name is expected.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(installed_.parent_path())) {
      beside.push_back(e.path().filename());
    }
    EXPECT_EQ(beside, std::vector<std::string>{"Mirel"});
  }

  fs::path root_;
  fs::path installed_;
  std::string archive_;
  // Both servers are members, so they exist before SetUp asks for their addresses.
  UpdateServer server_;
  ReportServer reports_{{{"/remote", kRemotePage}}};
};

TEST_F(UpdaterE2E, CheckDownloadAndInstallFromTheBuiltInPage) {
  Shell shell(options("steps"));
  // Longer than the 60 s the page itself waits for the channel's end record, so a missing record
  // comes back as a report with its details and not as a timeout here.
  const auto report = reports_.wait_report(120s);
  ASSERT_TRUE(report) << "the page sent no report; its steps:\n"
                      << reports_.steps() << "the shell's events:\n"
                      << events_of(shell);
  // When check fails, its result has no "ok", Object.keys throws in the page and the report
  // carries "thrown". Stopping here keeps the lookups below away from missing keys, which a const
  // json's operator[] does not allow.
  ASSERT_FALSE(report->contains("thrown")) << report->dump();
  const json& info = (*report)["check"]["ok"];
  ASSERT_TRUE(info.is_object()) << report->dump();
  // Compared as an array, so the order of the members counts as well as their names.
  EXPECT_EQ((*report)["keys"],
            json({"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_EQ(info["currentVersion"], "0.1.0");
  EXPECT_EQ(info["version"], "0.2.0");
  // The manifest's offset +00:00 comes back as Z.
  EXPECT_EQ(info["date"], "2026-12-01T08:00:00Z");
  EXPECT_EQ(info["body"], "New things");
  EXPECT_EQ(info["rawJson"]["notes"], "New things");

  expect_progress((*report)["events"]);

  // If the pending update has id 1 and the downloaded bytes id 2, the swapped call passes 2 as the
  // update and the error names 2. The proper install then works with the same ids, so the mistake
  // used up neither. Repeating it passes 1 and 2 and fails on 2: the bytes are gone after an
  // install.
  const std::string bytes_rid = std::to_string((*report)["download"]["ok"].get<std::uint64_t>());
  EXPECT_EQ((*report)["swapped"], json({{"err", "The resource id " + bytes_rid + " is invalid."}}));
  EXPECT_EQ((*report)["install"], json({{"ok", nullptr}}));
  EXPECT_EQ((*report)["again"], json({{"err", "The resource id " + bytes_rid + " is invalid."}}));
  // The pending update stays until the page closes it.
  EXPECT_EQ((*report)["pendingKept"], json({{"ok", nullptr}}));
  expect_new_bundle_installed();
}

TEST_F(UpdaterE2E, DownloadAndInstallInOneCall) {
  Shell shell(options("one call"));
  const auto report = reports_.wait_report(120s);
  ASSERT_TRUE(report) << "the page sent no report; its steps:\n"
                      << reports_.steps() << "the shell's events:\n"
                      << events_of(shell);
  EXPECT_EQ((*report)["install"], json({{"ok", nullptr}})) << report->dump();
  expect_progress((*report)["events"]);
  EXPECT_EQ((*report)["pendingKept"], json({{"ok", nullptr}}));
  expect_new_bundle_installed();
}

// After an update the running program's own path names the removed work folder; the second
// update of the same run still replaces the installed folder.
TEST_F(UpdaterE2E, TwoUpdatesInARowInOneRun) {
  const std::string platform = "linux-" + std::string(MIREL_ARCH);
  std::vector<std::string> releases;
  // Neither version is the fixture's own archive: each gets a folder, an archive and a manifest of
  // its own, and its number is also its VERSION text.
  for (const std::string version : {"0.2.0", "0.3.0"}) {
    const fs::path folder = root_ / ("release-" + version);
    make_bundle(folder / "Mirel", version);
    const fs::path archive = root_ / (version + ".tar.gz");
    ASSERT_EQ(
        std::system(
            ("tar -C '" + folder.string() + "' -czf '" + archive.string() + "' Mirel").c_str()),
        0);
    server_.set_file(version + ".tar.gz", read_file(archive.string()));
    releases.push_back(json{
        {"version", version},
        {"platforms",
         {{platform,
           {{"url", server_.url("/files/" + version + ".tar.gz")}, {"signature", sign(archive)}}}}}}
                           .dump());
  }
  // The order is the order in which the page's two checks are to see them: 0.2.0, then 0.3.0.
  server_.set_releases(releases);
  Shell shell(options("twice", "/releases"));
  const auto report = reports_.wait_report(120s);
  ASSERT_TRUE(report) << "the page sent no report; the shell's events:\n" << events_of(shell);
  EXPECT_EQ((*report)["rounds"], json::parse(R"([{"version":"0.2.0","install":{"ok":null}},
                                                 {"version":"0.3.0","install":{"ok":null}}])"))
      << report->dump();
  EXPECT_EQ(read_file((installed_ / "share" / "VERSION").string()), "0.3.0");
  // Listed after the second install, so leftovers of either one would show.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(installed_.parent_path())) {
    beside.push_back(e.path().filename());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"Mirel"});
}

// A server's manifest with an ignored member nested 100,000 deep is refused before anything
// recursive reads it: the page's check gets the error, and the shell goes on to the next check.
TEST_F(UpdaterE2E, ADeeplyNestedManifestIsRefusedAndTheShellGoesOn) {
  const std::string platform = "linux-" + std::string(MIREL_ARCH);
  const fs::path folder = root_ / "release-0.3.0";
  make_bundle(folder / "Mirel", "0.3.0");
  const fs::path archive = root_ / "0.3.0.tar.gz";
  ASSERT_EQ(std::system(
                ("tar -C '" + folder.string() + "' -czf '" + archive.string() + "' Mirel").c_str()),
            0);
  server_.set_file("0.3.0.tar.gz", read_file(archive.string()));
  const std::string signature = sign(archive);
  constexpr std::size_t kDepth = 100'000;
  // Put together as text, since a json value this deep would itself be written out by recursion.
  // The member x is valid JSON, 100,000 opening and as many closing brackets, and the address and
  // signature belong to a real archive, which leaves the depth as the reason for the refusal.
  const std::string deep = R"({"version":"0.2.0","url":")" + server_.url("/files/0.3.0.tar.gz") +
                           R"(","signature":")" + signature + R"(","x":)" +
                           std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  const std::string good =
      json{{"version", "0.3.0"},
           {"platforms",
            {{platform, {{"url", server_.url("/files/0.3.0.tar.gz")}, {"signature", signature}}}}}}
          .dump();
  server_.set_releases({deep, good});
  Shell shell(options("twice", "/releases"));
  const auto report = reports_.wait_report(120s);
  ASSERT_TRUE(report) << "the page sent no report; the shell's events:\n" << events_of(shell);
  // A failed check puts its whole result under "version" and skips the install, so the first round
  // has no "install" member.
  EXPECT_EQ(
      (*report)["rounds"],
      json::parse(
          R"([{"version":{"err":"error decoding response body: JSON nested deeper than 1000 levels"}},
                            {"version":"0.3.0","install":{"ok":null}}])"))
      << report->dump();
  EXPECT_EQ(read_file((installed_ / "share" / "VERSION").string()), "0.3.0");
}

// A FIFO at a path of the installed folder that the release's delta reuses: the delta is refused
// and the full archive installed in the same call, and the shell ends when its window closes.
// Opening the FIFO used to wait for a writer for ever, with no fallback and no exit.
TEST_F(UpdaterE2E, AFifoInTheInstalledFolderFallsBackToTheArchiveAndTheShellStillQuits) {
  // Made while the installed folder still has its regular files, before the FIFO takes the place
  // of one of them.
  const auto delta = release::make_delta(installed_, root_ / "release" / "Mirel");
  ASSERT_TRUE(delta) << delta.error().message;
  const fs::path delta_file = root_ / "Mirel.delta";
  std::ofstream(delta_file, std::ios::binary) << *delta;
  const std::string platform = "linux-" + std::string(MIREL_ARCH);
  // The delta's "from" matches the installed release, and the full archive is named in the same
  // entry, so falling back needs no second check.
  const json manifest = {{"version", "0.2.0"},
                         {"platforms",
                          {{platform,
                            {{"url", server_.url("/archive-chunked")},
                             {"signature", sign(root_ / "Mirel.tar.gz")},
                             {"deltas",
                              {{{"from", "0.1.0"},
                                {"url", server_.url("/delta")},
                                {"signature", sign(delta_file)}}}}}}}}};
  server_.set_manifest(manifest.dump());
  server_.set_delta(*delta);
  // The swap helper is the same in both releases: the delta takes it from the installed folder.
  fs::remove(installed_ / "mirel-swap-helper");
  // mkfifo fails on a path that exists, hence the removal first.
  ASSERT_EQ(::mkfifo((installed_ / "mirel-swap-helper").c_str(), 0755), 0);

  Shell::Options o = options("one call");
  o.action = "close-at:" + reports_.url("/report");
  Shell shell(o);
  const auto report = reports_.wait_report(120s);
  ASSERT_TRUE(report) << "the page sent no report; its steps:\n"
                      << reports_.steps() << "the shell's events:\n"
                      << events_of(shell);
  EXPECT_EQ((*report)["install"], json({{"ok", nullptr}})) << report->dump();
  // One request each shows the path taken: a delta that was passed over would leave its count at
  // 0, and one that was applied would leave the archive's at 0.
  EXPECT_EQ(server_.count("/delta"), 1u);
  EXPECT_EQ(server_.count("/archive-chunked"), 1u);
  expect_new_bundle_installed();
  // The helper is now the archive's regular file; expect_new_bundle_installed does not look at
  // this path.
  EXPECT_TRUE(fs::is_regular_file(installed_ / "mirel-swap-helper"));
  // An install still stuck on the FIFO would keep the process alive, and wait_exit would give
  // nullopt, which is not equal to 0.
  EXPECT_EQ(shell.wait_exit(60s), 0) << events_of(shell);
}

TEST_F(UpdaterE2E, TheHostedPageIsRefused) {
  Shell::Options o{.window_url = reports_.url("/remote")};
  o.program = (installed_ / "mirel").string();
  o.env = {{"MIREL_TEST_UPDATER_ENDPOINT", server_.url("/manifest")},
           {"MIREL_TEST_CA_FILE", UpdateServer::ca_file()}};
  Shell shell(o);
  const auto report = reports_.wait_report(120s);
  ASSERT_TRUE(report) << "the page sent no report";
  // The same four names as in kRemotePage; a command added to one list has to be added to the
  // other.
  for (const char* command : {"check", "download", "install", "download_and_install"}) {
    // The text is the access refusal and not the one about an invalid resource id, although the
    // ids were made up: permission is decided before the arguments matter.
    EXPECT_EQ(
        (*report)[command],
        json({{"err", std::string("Command plugin:updater|") + command + " not allowed by ACL"}}));
  }
  // Not even the refused check reached the update server, and the installed folder is unchanged.
  EXPECT_EQ(server_.count("/manifest"), 0u);
  EXPECT_EQ(read_file((installed_ / "share" / "VERSION").string()), "old");
}

}  // namespace
}  // namespace mirel::e2e
