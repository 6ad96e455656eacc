// A release made with the maker's tool, installed by the shell as a user would get it: the built
// shell is laid out by `cmake --install` into an application folder of the test's own; a newer
// folder is packed (and a delta made), signed and published with bin/mirel-release (a fresh key
// pair); a local HTTPS server serves the manifest, the archive and the delta; a built-in page in
// the installed shell runs check and download_and_install; the folder is then checked from
// outside.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "report_server.hpp"
#include "shell_harness.hpp"
#include "update_server.hpp"

namespace mirel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::UpdateServer;

// Runs a program to its end; its standard output, or nullopt when it failed.
// Standard error goes to the test's output, so a failure shows its message.
std::optional<std::string> run_ok(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (pclose(pipe) != 0) {
    ADD_FAILURE() << command << "\n" << out;
    return std::nullopt;
  }
  return out;
}

std::string shell_word(const fs::path& p) {
  return "'" + p.string() + "'";
}

// Relative path → "file:<content>:<mode>", "dir:<mode>" or "link:<target>".
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const std::string mode = std::to_string(st.st_mode & 0777);
    if (S_ISLNK(st.st_mode)) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = "dir:" + mode;
    } else {
      out[rel] = "file:" + read_file(it->path().string()) + ":" + mode;
    }
  }
  return out;
}

// The built-in page: check, then download_and_install with its progress channel.
constexpr const char* kPage = R"(
if (location.protocol === 'bridge:') {
  window.stop();
  const REPORT = (o) => { location.href = 'REPORT_URL?v=' + encodeURIComponent(JSON.stringify(o)); };
  setTimeout(async () => {
    const I = window.__BRIDGE_INTERNALS__;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    // A short report: the engine drops a long address.
    const r = {};
    try {
      const check = await settle(I.invoke('plugin:updater|check', {}));
      r.check = check.ok ? { version: check.ok.version, body: check.ok.body } : check;
      const events = [];
      let end = false;
      const id = I.transformCallback((record) => {
        if (record.end) end = true; else events[record.index] = record.message;
      });
      r.install = await settle(I.invoke('plugin:updater|download_and_install',
                                        { rid: check.ok.rid, onEvent: `__CHANNEL__:${id}` }));
      const start = Date.now();
      while (!end && Date.now() - start < 30000) await new Promise((done) => setTimeout(done, 10));
      r.first = events[0];
      r.last = events[events.length - 1];
      r.progress = events.slice(1, -1).every((e) => e.event === 'Progress');
      r.bytes = events.reduce((n, e) => n + (e.data && e.data.chunkLength || 0), 0);
    } catch (e) {
      r.thrown = String(e);
    }
    REPORT(r);
  }, 0);
}
)";

// The maker's guide's example, as the guide writes it: the code block after its marker.
std::string guide_example() {
  const std::string guide = read_file(MIREL_MAKERS_GUIDE);
  const std::string marker = "<!-- example: check-and-install -->\n```js\n";
  const auto at = guide.find(marker);
  if (at == std::string::npos) return "";
  const auto from = at + marker.size();
  const auto end = guide.find("\n```", from);
  return end == std::string::npos ? "" : guide.substr(from, end - from + 1);
}

// A hosted page that runs the example and posts what it saw to its own server.
constexpr const char* kHostedPage = R"(<!doctype html><meta charset="utf-8"><script>
EXAMPLE</script><script>
(async () => {
  const seen = []
  const r = {}
  try {
    r.installed = await installUpdate((progress) => seen.push(progress))
  } catch (e) {
    r.error = String(e)
  }
  r.first = seen[0]
  r.last = seen[seen.length - 1]
  r.progress = seen.slice(1, -1).every((p) => p.event === 'Progress')
  await fetch('/report', { method: 'POST', body: JSON.stringify(r) })
})()
</script>)";

class ReleaseE2E : public OwnDisplayTest {
 protected:
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The user's installation, and the maker's newer one (one more file, another marker text),
  // then a fresh key pair; false on a failure already reported.
  bool prepare() {
    char dir[] = "/tmp/mirel-release-e2e.XXXXXX";
    root_ = mkdtemp(dir);
    const std::string install =
        std::string("'") + CMAKE_COMMAND_PATH + "' --install '" + MIREL_BINARY_DIR + "' --prefix ";
    if (!run_ok(install + shell_word(root_ / "user"))) return false;
    installed_ = root_ / "user" / "lib" / "mirel";
    std::ofstream(installed_ / "only-in-the-old-version") << "old";
    if (!run_ok(install + shell_word(root_ / "maker"))) return false;
    release_ = root_ / "maker" / "lib" / "mirel";
    std::ofstream(release_ / ".mirel-bundle") << "com.example.mirel 0.2.0\n";
    fs::create_directories(release_ / "share");
    std::ofstream(release_ / "share" / "release-notes.txt") << "New in 0.2.0";
    work_ = root_ / "work";
    fs::create_directories(work_);
    const auto keygen = run_ok(tool_ + " keygen --no-password -p " + shell_word(work_ / "k.pub") +
                               " -s " + shell_word(work_ / "k.key"));
    if (!keygen) return false;
    pubkey_ = keygen->substr(0, keygen->find('\n'));  // its only line
    EXPECT_EQ(pubkey_.size(), 152u) << *keygen;
    return pubkey_.size() == 152u;
  }

  bool sign(const fs::path& file) {
    return run_ok(tool_ + " sign " + shell_word(file) + " -s " + shell_word(work_ / "k.key"))
        .has_value();
  }

  // The installed shell, driven by its built-in page against `server`; the page's report.
  std::optional<json> run_page(UpdateServer& server) {
    ReportServer reports;
    Shell::Options o{.window_url = "bridge://localhost/"};
    o.program = (installed_ / "mirel").string();
    o.env = {{"MIREL_TEST_PAGE_SCRIPT", replace_all(kPage, "REPORT_URL", reports.url())}};
    return run_shell(o, server, reports);
  }

  // `options` with the updater's seams pointed at `server`, run until `reports` has a report.
  std::optional<json> run_shell(Shell::Options options, UpdateServer& server,
                                ReportServer& reports) {
    options.env.insert(options.env.end(), {{"MIREL_TEST_UPDATER_ENDPOINT", server.url("/manifest")},
                                           {"MIREL_TEST_UPDATER_PUBKEY", pubkey_},
                                           {"MIREL_TEST_CA_FILE", UpdateServer::ca_file()}});
    std::optional<json> report;
    std::string shell_events;
    {
      Shell shell(options);
      report = reports.wait_report(120s);
      for (const auto& line : shell.events()) shell_events += line + "\n";
    }
    EXPECT_TRUE(report) << "the page sent no report; the shell's events:\n" << shell_events;
    return report;
  }

  // The maker's release: the folder packed, signed and published as the only platform entry.
  bool publish(UpdateServer& server) {
    const fs::path archive = work_ / "mirel-0.2.0.tar.gz";
    if (!run_ok(tool_ + " bundle " + shell_word(release_) + " -o " + shell_word(archive)) ||
        !sign(archive)) {
      return false;
    }
    const fs::path manifest = work_ / "latest.json";
    if (!run_ok(tool_ + " manifest " + shell_word(manifest) +
                " --version 0.2.0 --notes 'New things' --pub-date 2026-12-01T08:00:00Z -p " +
                shell_word(work_ / "k.pub") + " --platform linux-" + MIREL_ARCH + " --url " +
                server.url("/archive") + " --signature " + shell_word(archive.string() + ".sig"))) {
      return false;
    }
    archive_bytes_ = read_file(archive.string());
    server.set_manifest(read_file(manifest.string()));
    server.set_archive(archive_bytes_);
    return true;
  }

  // Only the installed folder is left beside it: no work folder.
  std::vector<std::string> beside_installed() {
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(installed_.parent_path())) {
      beside.push_back(e.path().filename());
    }
    return beside;
  }

  const std::string tool_ = MIREL_RELEASE_PATH;
  fs::path root_, installed_, release_, work_;
  std::string pubkey_;
  std::string archive_bytes_;
};

TEST_F(ReleaseE2E, AReleaseMadeWithTheToolIsInstalledByTheShell) {
  ASSERT_TRUE(prepare());
  const auto release_tree = tree(release_);
  UpdateServer server;
  ASSERT_TRUE(publish(server));
  const std::string& archive_bytes = archive_bytes_;

  auto report = run_page(server);
  ASSERT_TRUE(report);
  ASSERT_FALSE(report->contains("thrown")) << report->dump();
  EXPECT_EQ((*report)["check"], json({{"version", "0.2.0"}, {"body", "New things"}}))
      << report->dump();
  EXPECT_EQ((*report)["install"], json({{"ok", nullptr}})) << report->dump();
  EXPECT_EQ((*report)["first"],
            json({{"event", "Started"}, {"data", {{"contentLength", archive_bytes.size()}}}}));
  EXPECT_EQ((*report)["last"], json({{"event", "Finished"}}));
  EXPECT_EQ((*report)["progress"], true);
  EXPECT_EQ((*report)["bytes"], archive_bytes.size());

  // From outside: the installed folder is the maker's folder, entry for entry, and the old one is
  // gone without leftovers beside it (the work folder of the swap held it last).
  EXPECT_EQ(tree(installed_), release_tree);
  EXPECT_EQ(beside_installed(), std::vector<std::string>{"mirel"});
}

// A maker's build that grants updater:default to its hosted origin (here the test's loopback
// server): the hosted page runs the maker's guide's example as written and installs the release,
// with its progress. The same page in the build without that grant is refused.
TEST_F(ReleaseE2E, TheHostedPageDrivesAWholeUpdate) {
  if (std::string_view(MIREL_HOSTED_UPDATES_SHELL_PATH).empty()) {
    GTEST_SKIP() << "the hosted-updates shell is not built in this tree";
  }
  const std::string example = guide_example();
  ASSERT_FALSE(example.empty()) << "no example in " << MIREL_MAKERS_GUIDE;
  ASSERT_TRUE(prepare());
  fs::copy_file(MIREL_HOSTED_UPDATES_SHELL_PATH, installed_ / "mirel",
                fs::copy_options::overwrite_existing);
  const auto release_tree = tree(release_);
  UpdateServer server;
  ASSERT_TRUE(publish(server));
  const std::map<std::string, std::string> pages = {
      {"/", replace_all(kHostedPage, "EXAMPLE", example)}};

  {
    ReportServer hosted(pages);
    auto refused = run_shell({.window_url = hosted.url("/")}, server, hosted);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["error"], "Command plugin:updater|check not allowed by ACL")
        << refused->dump();
    EXPECT_EQ(server.count("/manifest"), 0u);
  }

  ReportServer hosted(pages);
  Shell::Options o{.window_url = hosted.url("/")};
  o.program = (installed_ / "mirel").string();
  auto report = run_shell(o, server, hosted);
  ASSERT_TRUE(report);
  const auto size = archive_bytes_.size();
  EXPECT_EQ((*report)["installed"], "0.2.0") << report->dump();
  EXPECT_EQ((*report)["first"], json({{"event", "Started"}, {"received", 0}, {"total", size}}))
      << report->dump();
  EXPECT_EQ((*report)["last"], json({{"event", "Finished"}, {"received", size}, {"total", size}}))
      << report->dump();
  EXPECT_EQ((*report)["progress"], true);
  EXPECT_EQ(tree(installed_), release_tree);
  EXPECT_EQ(beside_installed(), std::vector<std::string>{"mirel"});
}

// The same release with a delta from the installed version beside the archive: the shell
// downloads only the delta, with its progress, and ends with the maker's folder.
TEST_F(ReleaseE2E, ADeltaFromTheInstalledVersionIsAllTheShellDownloads) {
  ASSERT_TRUE(prepare());
  const auto release_tree = tree(release_);
  const fs::path archive = work_ / "mirel-0.2.0.tar.gz";
  const fs::path delta = work_ / "mirel-0.2.0.delta";
  ASSERT_TRUE(run_ok(tool_ + " bundle " + shell_word(release_) + " -o " + shell_word(archive)));
  ASSERT_TRUE(run_ok(tool_ + " delta " + shell_word(installed_) + " " + shell_word(release_) +
                     " -o " + shell_word(delta)));
  ASSERT_TRUE(sign(archive));
  ASSERT_TRUE(sign(delta));

  UpdateServer server;
  const fs::path manifest = work_ / "latest.json";
  ASSERT_TRUE(run_ok(tool_ + " manifest " + shell_word(manifest) +
                     " --version 0.2.0 --notes 'New things' -p " + shell_word(work_ / "k.pub") +
                     " --platform linux-" + MIREL_ARCH + " --url " + server.url("/archive") +
                     " --signature " + shell_word(archive.string() + ".sig") + " --delta-from " +
                     MIREL_APP_VERSION + " --delta-url " + server.url("/delta") +
                     " --delta-signature " + shell_word(delta.string() + ".sig")));
  const std::string delta_bytes = read_file(delta.string());
  server.set_manifest(read_file(manifest.string()));
  server.set_archive(read_file(archive.string()));
  server.set_delta(delta_bytes);

  auto report = run_page(server);
  ASSERT_TRUE(report);
  ASSERT_FALSE(report->contains("thrown")) << report->dump();
  EXPECT_EQ((*report)["install"], json({{"ok", nullptr}})) << report->dump();
  EXPECT_EQ((*report)["first"],
            json({{"event", "Started"}, {"data", {{"contentLength", delta_bytes.size()}}}}));
  EXPECT_EQ((*report)["last"], json({{"event", "Finished"}}));
  EXPECT_EQ((*report)["progress"], true);
  EXPECT_EQ((*report)["bytes"], delta_bytes.size());
  EXPECT_EQ(server.count("/archive"), 0u);
  EXPECT_EQ(tree(installed_), release_tree);
  EXPECT_EQ(beside_installed(), std::vector<std::string>{"mirel"});
}

}  // namespace
}  // namespace mirel::e2e
