// A document's life in the built shell, as the engine ends it: a call in flight when its page
// reloads or stops runs once; the engine's web process dying does not take the window with it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "report_server.hpp"
#include "shell_harness.hpp"
#include "update_server.hpp"

namespace mirel::e2e {
namespace {

using nlohmann::json;
using test_support::UpdateServer;

// Polls `test` until it holds or `limit` passes (the state polled is another process's).
template <class F>
bool eventually(F&& test, std::chrono::seconds limit = kStartLimit) {
  const auto deadline = Clock::now() + limit;
  while (!test()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The built-in page, kept from going on to the web origin. It counts its loads in the session's
// storage and notes every warning of its console there, so that a later load can report what an
// earlier one saw.
constexpr const char* kPrelude = R"(
if (location.protocol === 'bridge:') {
  window.stop();
  window.I = window.__BRIDGE_INTERNALS__;
  window.REPORT = (o) => fetch('REPORT_URL', { method: 'POST', mode: 'no-cors', body: JSON.stringify(o) });
  window.settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  const warn = console.warn.bind(console);
  console.warn = (...parts) => {
    sessionStorage.setItem('warned', (sessionStorage.getItem('warned') || '') + parts.join(' ') + '\n');
    warn(...parts);
  };
  window.LOAD = +(sessionStorage.getItem('loads') || '0');
  sessionStorage.setItem('loads', String(LOAD + 1));
  setTimeout(() => window.MAIN().catch((e) => REPORT({ crashed: String(e) })), 0);
}
)";

// An update check held by the server (/slow) while the page reloads or stops its loads; then a
// second check, from the new document or from the same one.
constexpr const char* kCallInFlightPage = R"(
window.MAIN = async () => {
  let first = null;
  if (LOAD === 0) {
    settle(I.invoke('plugin:updater|check', {})).then((answer) => { first = answer; });
    // The test lets the page go on once the server holds the first check.
    await fetch('GO_URL', { mode: 'no-cors' });
    if (MODE === 'reload') {
      location.reload();
      return;
    }
    window.stop();
  }
  const second = await settle(I.invoke('plugin:updater|check', {}));
  // The first check's answer, which a document that stopped its loads still gets.
  if (MODE === 'stop') await new Promise((resolve) => { const t = setInterval(() => first && resolve(clearInterval(t)), 10); });
  REPORT({ second, first, load: LOAD, warned: sessionStorage.getItem('warned') });
};
)";

// On its first load only (the session's storage outlives the web process), listens for the window's
// close request with the window as target, which keeps the window open while the document lives.
constexpr const char* kCloseListenerPage = R"(
window.MAIN = async () => {
  if (LOAD === 0) {
    await I.invoke('plugin:event|listen', { event: 'bridge://close-requested',
      target: { kind: 'Window', label: 'main' }, handler: I.transformCallback(() => {}) });
    REPORT({ listening: true });
  } else {
    REPORT({ reloaded: true });
  }
};
)";

std::size_t count_lines(const Shell& shell, const std::string& line) {
  const auto events = shell.events();
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), line));
}

// The shell on the built-in page running `page` after the prelude, reporting to `reports`.
Shell::Options options(const char* page, const ReportServer& reports,
                       std::vector<std::pair<std::string, std::string>> env = {},
                       const std::string& mode = "") {
  std::string script = replace_all(std::string(kPrelude) + page, "REPORT_URL", reports.url());
  script = replace_all(replace_all(script, "GO_URL", reports.url("/go")), "MODE", "'" + mode + "'");
  env.emplace_back("MIREL_TEST_PAGE_SCRIPT", script);
  return {.window_url = "bridge://localhost/", .env = std::move(env)};
}

using LifecycleE2E = OwnDisplayTest;

// The engine cancels a document's fetches when it reloads or stops them; the call has reached
// the shell all the same, and sending it again on the message transport would run it twice. A
// document that stopped its loads still gets the answer.
TEST_F(LifecycleE2E, ACallInFlightWhenItsDocumentReloadsOrStopsRunsOnce) {
  for (const std::string mode : {"reload", "stop"}) {
    SCOPED_TRACE(mode);
    UpdateServer updates;
    ReportServer reports;
    Shell shell(options(kCallInFlightPage, reports,
                        {{"MIREL_TEST_UPDATER_ENDPOINT", updates.url("/slow")},
                         {"MIREL_TEST_CA_FILE", UpdateServer::ca_file()}},
                        mode));
    ASSERT_TRUE(eventually([&] { return updates.count("/slow") >= 1; }))
        << testing::PrintToString(shell.events());
    reports.go();
    // The second check: from the new document, or from the same one after its loads stopped.
    ASSERT_TRUE(eventually([&] { return updates.count("/slow") >= 2; }));
    updates.release();
    const auto report = reports.wait_for("second");
    ASSERT_TRUE(report) << testing::PrintToString(shell.events());
    EXPECT_EQ((*report)["load"], mode == "reload" ? 1 : 0);
    // Both checks are answered with the server's manifest (each with a pending update of its
    // own).
    EXPECT_EQ((*report)["second"]["ok"]["version"], "0.2.0") << report->dump();
    if (mode == "stop") {
      EXPECT_EQ((*report)["first"]["ok"]["version"], "0.2.0") << report->dump();
    }
    EXPECT_EQ(updates.count("/slow"), 2u) << "the first check was sent again";
    EXPECT_EQ((*report)["warned"], nullptr) << "a cancelled call was taken for a failed transport";
  }
}

// A web process killed under the window: the page comes back as a new document (the first one's
// close listener is gone with it, so the window closes), and the window's keys work.
TEST_F(LifecycleE2E, AfterItsWebProcessDiesThePageIsBackAsANewDocumentAndKeysWork) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  ReportServer reports;
  Shell shell(options(kCloseListenerPage, reports));
  ASSERT_TRUE(reports.wait_for("listening")) << testing::PrintToString(shell.events());
  const pid_t web = web_process_of(shell.pid());
  ASSERT_GT(web, 0) << "no web process in the shell's group";
  ASSERT_EQ(kill(web, SIGKILL), 0);
  ASSERT_TRUE(reports.wait_for("reloaded")) << testing::PrintToString(shell.events());
  EXPECT_EQ(count_lines(shell, "web-process-ended main reload"), 1u);
  const std::string id = mapped_window("Mirel", shell.pid());
  ASSERT_FALSE(id.empty());
  run_command("xdotool key --window " + id + " ctrl+w");
  EXPECT_EQ(shell.wait_exit(), 0) << testing::PrintToString(shell.events());
}

// A page whose web process keeps dying is loaded again three times in a minute, then left
// blank; a second start still hands over to the shell, and Ctrl+Q still quits.
TEST_F(LifecycleE2E, AWebProcessThatKeepsDyingIsNotReloadedForever) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  if (run_command("command -v dbus-daemon").empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ReportServer reports;
  Shell::Options o = options(kCloseListenerPage, reports,
                             {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"NO_AT_BRIDGE", "1"}});
  o.env.emplace_back("MIREL_TEST_PROBE", "'page'");
  Shell shell(o);
  ASSERT_TRUE(shell.wait_for_line("probe page"));
  for (std::size_t round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    pid_t web = -1;
    ASSERT_TRUE(eventually([&] { return (web = web_process_of(shell.pid())) > 0; }));
    ASSERT_EQ(kill(web, SIGKILL), 0);
    const char* decision = round <= 3 ? "reload" : "blank";
    ASSERT_TRUE(eventually([&] {
      return count_lines(shell, std::string("web-process-ended main ") + decision) ==
             (round <= 3 ? round : 1);
    })) << testing::PrintToString(shell.events());
    if (round <= 3) {
      ASSERT_TRUE(eventually([&] { return count_lines(shell, "probe page") == round + 1; }));
    }
  }
  Shell second({.env = o.env});
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(second.events(), std::vector<std::string>{}) << "the second start ran on its own";
  EXPECT_TRUE(shell.wait_for_line("reopen visible"));
  const std::string id = mapped_window("Mirel", shell.pid());
  ASSERT_FALSE(id.empty());
  run_command("xdotool key --window " + id + " ctrl+q");
  EXPECT_EQ(shell.wait_exit(), 0) << testing::PrintToString(shell.events());
  EXPECT_EQ(count_lines(shell, "probe page"), 4u) << "the blank page was loaded again";
}

}  // namespace
}  // namespace mirel::e2e
