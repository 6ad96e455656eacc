// The update a user drives from the application menu, in the built shell: a copy of the shell
// installed in an application folder of the test's own checks a local HTTPS update server and
// shows the GTK dialogs; the release it installs is bin/mirel-next, the same shell built at the
// next version, whose page says which version runs after the relaunch. The menu is opened with
// xdotool; the dialogs' buttons are pressed through the shell's test seam, which logs each dialog
// as it is on screen.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "report_server.hpp"
#include "shell_harness.hpp"
#include "update_server.hpp"

namespace mirel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::UpdateServer;

const std::string kThis = MIREL_APP_VERSION;
const std::string kNext = MIREL_NEXT_VERSION;
const std::string kCheckItem = "Check for Updates\u2026";

// In the built-in page: the version that runs, reported as "running {version}"; with a page
// update asked for (PAGE_UPDATE), once the test lets it go on, a check and download_and_install.
constexpr const char* kPage = R"(
if (location.protocol === 'bridge:') {
  window.stop();
  setTimeout(async () => {
    const I = window.__BRIDGE_INTERNALS__;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const report = (o) => fetch('REPORT_URL', { method: 'POST', mode: 'no-cors', body: JSON.stringify(o) });
    const version = await settle(I.invoke('plugin:app|version', {}));
    await report({ ['running ' + version.ok]: true });
    if (!PAGE_UPDATE) return;
    await fetch('GO_URL', { mode: 'no-cors' });
    const check = await settle(I.invoke('plugin:updater|check', {}));
    const onEvent = `__CHANNEL__:${I.transformCallback(() => {})}`;
    const install = check.ok
      ? await settle(I.invoke('plugin:updater|download_and_install', { rid: check.ok.rid, onEvent }))
      : check;
    await report({ page: install });
  }, 0);
}
)";

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

std::string marker(const std::string& version) {
  return std::string("identifier=") + MIREL_IDENTIFIER + "\nversion=" + version + "\n";
}

// An application folder: a shell program, the swap helper and the marker naming `version`.
void make_bundle(const fs::path& folder, const std::string& program, const std::string& version) {
  fs::create_directories(folder);
  fs::copy_file(program, folder / "mirel");
  fs::copy_file(MIREL_SWAP_HELPER_PATH, folder / "mirel-swap-helper");
  write(folder / ".mirel-bundle", marker(version));
}

std::string sign(const fs::path& file) {
  const std::string key = std::string(MIREL_TEST_KEYS_DIR) + "/dev.key";
  const std::string command = "minisign -S -s " + key + " -m '" + file.string() + "' -x '" +
                              file.string() + ".sig' </dev/null >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return run_command("base64 -w0 '" + file.string() + ".sig'");
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.starts_with(prefix); });
}

class NativeUpdateE2E : public OwnDisplayTest {
 protected:
  void SetUp() override {
    OwnDisplayTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    char dir[] = "/tmp/mirel-native-update.XXXXXX";
    root_ = mkdtemp(dir);
    installed_ = root_ / "apps" / "Mirel";
    make_bundle(installed_, MIREL_SHELL_PATH, kThis);
    const fs::path release = root_ / "release" / "Mirel";
    make_bundle(release, MIREL_NEXT_SHELL_PATH, kNext);
    const fs::path archive = root_ / "Mirel.tar.gz";
    ASSERT_EQ(std::system(("tar -C '" + (root_ / "release").string() + "' -czf '" +
                           archive.string() + "' Mirel")
                              .c_str()),
              0);
    server_.set_archive(read_file(archive.string()));
    signature_ = sign(archive);
    offer("/archive");
  }
  void TearDown() override {
    server_.release();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The manifest announces the next version, its archive at `path` of the update server.
  void offer(const std::string& path, const std::string& version = kNext) {
    const std::string platform = "linux-" + std::string(MIREL_ARCH);
    json manifest{
        {"version", version},
        {"notes", "New things.\nLine two of the notes.\n<b>not markup</b>"},
        {"platforms", {{platform, {{"url", server_.url(path)}, {"signature", signature_}}}}}};
    server_.set_manifest(manifest.dump());
  }

  Shell::Options options(const std::string& mode, const std::string& presses = "",
                         bool page_update = false) {
    Shell::Options o{.window_url = "bridge://localhost/"};
    o.program = (installed_ / "mirel").string();
    o.env = {{"MIREL_TEST_PAGE_SCRIPT",
              replace_all(replace_all(replace_all(kPage, "REPORT_URL", reports_.url("/report")),
                                      "GO_URL", reports_.url("/go")),
                          "PAGE_UPDATE", page_update ? "true" : "false")},
             {"MIREL_TEST_UPDATER_ENDPOINT", server_.url("/manifest")},
             {"MIREL_TEST_UPDATER_PUBKEY", MIREL_DEV_PUBKEY},
             {"MIREL_TEST_CA_FILE", UpdateServer::ca_file()},
             {"MIREL_TEST_MENU_LOG", "1"},
             {"MIREL_TEST_UPDATE_DIALOGS", "1"},
             {"MIREL_TEST_UPDATE_CHECK", mode},
             {"NO_AT_BRIDGE", "1"}};
    // An automatic check at once after start, then none within the test.
    if (mode == "auto") o.env.emplace_back("MIREL_TEST_UPDATE_CHECK_TIMES", "0,3600000");
    if (!presses.empty()) o.env.emplace_back("MIREL_TEST_UPDATE_PRESS", presses);
    return o;
  }

  // Opens the application menu with the pointer and picks "Check for Updates…", the item after
  // About, with the keyboard.
  void choose_check_for_updates(const Shell& shell) {
    const std::string id = mapped_window("Mirel", shell.pid());
    ASSERT_FALSE(id.empty());
    run_command("xdotool mousemove --window " + id + " 12 10 click 1");
    run_command("xdotool key Down Down Return");
  }

  std::string installed_version() { return read_file((installed_ / ".mirel-bundle").string()); }

  std::string offer_line() const {
    return "update-dialog A new version of Mirel is available | A new version of Mirel is "
           "available | Mirel " +
           kNext + " is available; you have " + kThis +
           ". | notes: New things.\\nLine two of the notes.\\n<b>not markup</b> | [Later, Install "
           "and Relaunch]";
  }

  fs::path root_;
  fs::path installed_;
  std::string signature_;
  UpdateServer server_;
  ReportServer reports_;
};

TEST_F(NativeUpdateE2E, CheckForUpdatesIsInTheMenuOnlyWhenTheBuildSaysMenuOrAuto) {
  const std::string about = "menubar main Mirel[About Mirel, ";
  struct Case {
    const char* mode;
    bool item;
  };
  for (const Case& c : {Case{"page", false}, Case{"menu", true}, Case{"auto", true}}) {
    SCOPED_TRACE(c.mode);
    offer("/archive", kThis);  // nothing new: the automatic check stays silent
    Shell shell(options(c.mode));
    const auto bar = shell.wait_for_prefix("menubar main ");
    ASSERT_TRUE(bar) << joined(shell.events());
    const std::string app_menu = bar->substr(0, bar->find(']') + 1);
    EXPECT_EQ(app_menu, c.item
                            ? "Mirel[About Mirel, " + kCheckItem + ", -, Quit Mirel {<Primary>q}]"
                            : "Mirel[About Mirel, -, Quit Mirel {<Primary>q}]");
  }
}

TEST_F(NativeUpdateE2E, AUserCheckOffersTheUpdateWithBothVersionsAndTheNotesAndLaterKeepsIt) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  Shell shell(options("menu", "Later"));
  ASSERT_TRUE(reports_.wait_for("running " + kThis)) << joined(shell.events());
  choose_check_for_updates(shell);
  EXPECT_TRUE(shell.wait_for_line(offer_line())) << joined(shell.events());
  EXPECT_TRUE(shell.wait_for_line("update-dialog closed")) << joined(shell.events());
  EXPECT_EQ(installed_version(), marker(kThis));
  EXPECT_EQ(server_.count("/archive"), 0u) << "Later downloaded the archive";
  EXPECT_TRUE(alive(shell.pid()));
}

TEST_F(NativeUpdateE2E, AUserCheckThatFindsNothingSaysThisIsTheNewestVersion) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  offer("/archive", kThis);
  Shell shell(options("menu", "OK"));
  ASSERT_TRUE(reports_.wait_for("running " + kThis)) << joined(shell.events());
  choose_check_for_updates(shell);
  EXPECT_TRUE(shell.wait_for_line("update-dialog You're up to date | You're up to date | Mirel " +
                                  kThis + " is the newest version. | [OK]"))
      << joined(shell.events());
  EXPECT_TRUE(shell.wait_for_line("update-dialog closed"));
}

// The whole road: the automatic check offers the update, the user installs it, the dialog shows
// the download's progress and then the installation, the shell ends through its normal exit, and
// the installed version starts and becomes the running instance on the session bus.
TEST_F(NativeUpdateE2E, InstallShowsProgressThenRelaunchesIntoTheNewVersion) {
  if (run_command("command -v dbus-daemon").empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  auto o = options("auto", "Install and Relaunch");
  o.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.address());
  Shell shell(o);
  // The check runs at once after start: the update may be installed before the first page
  // reports, so only the exit is waited for.
  EXPECT_EQ(shell.wait_exit(), 0) << joined(shell.events());
  const auto relaunched = reports_.wait_for("running " + kNext, std::chrono::seconds(60));
  const auto events = shell.events();
  // Whatever happened, the relaunched shell goes with the test's process group.
  kill(-shell.pid(), SIGTERM);
  ASSERT_TRUE(relaunched) << joined(events);
  EXPECT_EQ(installed_version(), marker(kNext));

  auto at = [&](const std::string& prefix) {
    return std::find_if(events.begin(), events.end(),
                        [&](const std::string& l) { return l.starts_with(prefix); });
  };
  const auto offered = std::find(events.begin(), events.end(), offer_line());
  const auto downloading = at("update-progress ");
  const auto done = at("update-progress 1.00 Verifying and installing\u2026 cancel=off");
  const auto exiting = std::find(events.begin(), events.end(), "exiting");
  ASSERT_NE(offered, events.end()) << joined(events);
  ASSERT_NE(downloading, events.end()) << joined(events);
  ASSERT_NE(done, events.end()) << joined(events);
  ASSERT_NE(exiting, events.end()) << joined(events);
  EXPECT_TRUE(offered < downloading && downloading < done && done < exiting) << joined(events);
  EXPECT_TRUE(downloading->find("Downloading Mirel " + kNext + "\u2026 cancel=on") !=
              std::string::npos)
      << *downloading;
  // The second process logs to the same file: its own start after the first one's exit.
  EXPECT_NE(std::find(exiting, events.end(), "ready"), events.end()) << joined(events);
}

TEST_F(NativeUpdateE2E, CancelEndsTheDownloadAndLeavesTheInstalledVersion) {
  offer("/stall");  // half the archive, then nothing until the test ends
  Shell shell(options("auto", "Install and Relaunch|Cancel"));
  ASSERT_TRUE(shell.wait_for_prefix("update-dialog Updating Mirel | Downloading Mirel " + kNext))
      << joined(shell.events());
  EXPECT_TRUE(shell.wait_for_line("update-dialog closed")) << joined(shell.events());
  const auto events = shell.events();
  EXPECT_FALSE(has_prefix(events, "update-dialog The update failed")) << joined(events);
  EXPECT_EQ(installed_version(), marker(kThis));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(installed_.parent_path())) {
    beside.push_back(e.path().filename());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"Mirel"});
  EXPECT_TRUE(alive(shell.pid()));
}

TEST_F(NativeUpdateE2E, AnAutomaticCheckThatFindsNothingOrFailsShowsNothing) {
  for (const std::string endpoint : {"/manifest", "/status/500"}) {
    SCOPED_TRACE(endpoint);
    offer("/archive", kThis);
    auto o = options("auto");
    for (auto& [name, value] : o.env) {
      if (name == "MIREL_TEST_UPDATER_ENDPOINT") value = server_.url(endpoint);
      if (name == "MIREL_TEST_UPDATE_CHECK_TIMES") value = "0,100";
    }
    const std::size_t before = server_.count(endpoint);
    Shell shell(o);
    ASSERT_TRUE(reports_.wait_for("running " + kThis)) << joined(shell.events());
    // Two checks at least: the first after start and a repeat.
    const auto deadline = Clock::now() + 60s;
    while (server_.count(endpoint) < before + 2 && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(server_.count(endpoint), before + 2);
    EXPECT_FALSE(has_prefix(shell.events(), "update-dialog")) << joined(shell.events());
    EXPECT_TRUE(alive(shell.pid()));
  }
}

TEST_F(NativeUpdateE2E, APageUpdateIsRefusedWhileTheMenusUpdateRuns) {
  offer("/stall");
  Shell shell(options("auto", "Install and Relaunch", true));
  ASSERT_TRUE(shell.wait_for_prefix("update-dialog Updating Mirel")) << joined(shell.events());
  reports_.go();
  const auto page = reports_.wait_for("page");
  ASSERT_TRUE(page) << joined(shell.events());
  EXPECT_EQ(
      (*page)["page"],
      json({{"err", "An update started from the application menu is already being installed"}}));
  EXPECT_EQ(installed_version(), marker(kThis));
}

TEST_F(NativeUpdateE2E, TheMenusInstallationIsRefusedWhileAPagesUpdateRuns) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  offer("/stall");
  Shell shell(options("menu", "Install and Relaunch|OK", true));
  ASSERT_TRUE(reports_.wait_for("running " + kThis)) << joined(shell.events());
  reports_.go();
  // The page's download has begun (and stalls): its update holds the application folder.
  const auto deadline = Clock::now() + 60s;
  while (server_.count("/stall") == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(server_.count("/stall"), 1u);
  choose_check_for_updates(shell);
  EXPECT_TRUE(shell.wait_for_line(
      "update-dialog The update failed | The update failed | An update started by the page is "
      "already being installed | [OK]"))
      << joined(shell.events());
  EXPECT_EQ(server_.count("/stall"), 1u) << "the menu's update downloaded too";
  EXPECT_EQ(installed_version(), marker(kThis));
}

// The installed folder's parent is the administrator's: the shell, run as `nobody`, goes the
// privileged way, whose runner the test seam makes answer as a dismissed authentication dialog;
// the dialog shows the updater's own text and nothing changed.
TEST_F(NativeUpdateE2E, ARefusedAuthorisationShowsTheUpdatersTextAndChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the shell as another user";
  if (run_command("command -v setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
  fs::permissions(root_, fs::perms(0755));
  const fs::path wrapper = root_ / "as-nobody";
  write(wrapper,
        "#!/bin/sh\nchmod 0777 \"$(dirname \"$MIREL_TEST_EVENT_LOG\")\"\n"
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups '" +
            (installed_ / "mirel").string() + "'\n");
  fs::permissions(wrapper, fs::perms(0755));
  auto o = options("auto", "Install and Relaunch|OK");
  o.program = wrapper.string();
  const fs::path ca = root_ / "ca.pem";
  fs::copy_file(UpdateServer::ca_file(), ca);
  fs::permissions(ca, fs::perms(0644));
  for (auto& [name, value] : o.env) {
    if (name == "MIREL_TEST_CA_FILE") value = ca.string();
  }
  o.env.emplace_back("MIREL_TEST_PRIVILEGED", "cancel");
  Shell shell(o);
  EXPECT_TRUE(shell.wait_for_line(
      "update-dialog The update failed | The update failed | Failed to move the new app into place "
      "| [OK]"))
      << joined(shell.events());
  EXPECT_EQ(installed_version(), marker(kThis));
  EXPECT_TRUE(alive(shell.pid()));
}

}  // namespace
}  // namespace mirel::e2e
