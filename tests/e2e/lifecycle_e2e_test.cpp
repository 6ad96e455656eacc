// A document's life in the built shell, as the engine ends it: a call in flight when its page
// reloads or stops runs once; the engine's web process dying does not take the window with it.
#include <gtest/gtest.h>
#include <httplib.h>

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
  if (LOAD === 0) {
    I.invoke('plugin:updater|check', {}).catch(() => {});
    // The test lets the page go on once the server holds the first check.
    await fetch('GO_URL', { mode: 'no-cors' });
    if (MODE === 'reload') {
      location.reload();
      return;
    }
    window.stop();
  }
  const second = await settle(I.invoke('plugin:updater|check', {}));
  REPORT({ second, load: LOAD, warned: sessionStorage.getItem('warned') });
};
)";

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
// the shell all the same, and sending it again on the message transport would run it twice.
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
    EXPECT_EQ(updates.count("/slow"), 2u) << "the first check was sent again";
    EXPECT_EQ((*report)["warned"], nullptr) << "a cancelled call was taken for a failed transport";
  }
}

}  // namespace
}  // namespace mirel::e2e
