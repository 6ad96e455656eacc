// A file dragged from another program onto the shell's window with real X input (XTest through
// xdotool, on an X server of the test's own): the built-in page hears the drag as enter, over and
// drop with the file's path, and the main frame stays on its page: the engine's own load of the
// dropped file is refused.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "report_server.hpp"
#include "shell_harness.hpp"

namespace mirel::e2e {
namespace {

namespace fs = std::filesystem;

// Each drag event the page hears goes to the report server's step list as "NAME PAYLOAD": the
// built-in page's bridge events, and on any page the engine's own first dragover.
constexpr const char* kListeningPage = R"(
const step = (v) => fetch('STEP_URL?v=' + encodeURIComponent(v), { mode: 'no-cors' });
document.addEventListener('dragover', () => step('dom-dragover'), { once: true });
if (location.protocol === 'bridge:') {
  window.stop();
  setTimeout(async () => {
    const I = window.__BRIDGE_INTERNALS__;
    for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave']) {
      await I.invoke('plugin:event|listen', {
        event: 'bridge://' + name, target: { kind: 'AnyLabel', label: 'main' },
        handler: I.transformCallback((e) => step(name + ' ' + JSON.stringify(e.payload))),
      });
    }
    step('ready');
  }, 0);
} else {
  addEventListener('load', () => step('ready'));
}
)";

bool has_step(const std::string& steps, const std::string& prefix) {
  for (const auto& line : lines_of(steps)) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

class DropsE2E : public OwnDisplayTest {
 protected:
  void SetUp() override {
    OwnDisplayTest::SetUp();
    if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    char dir[] = "/tmp/mirel-drops.XXXXXX";
    dir_ = mkdtemp(dir);
    file_ = dir_ / "dropped note.txt";
    std::ofstream(file_) << "a note from the file manager";
    source_log_ = (dir_ / "source.log").string();
  }
  void TearDown() override {
    if (source_ > 0) {
      kill(source_, SIGKILL);
      waitpid(source_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Starts the drag source at the screen's right edge, clear of the shell's window.
  void start_source(const std::string& uri) {
    source_ = fork();
    if (source_ == 0) {
      execl(MIREL_DRAG_SOURCE, MIREL_DRAG_SOURCE, uri.c_str(), "1140", "20", source_log_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  bool wait_until(const std::function<bool()>& test, std::chrono::seconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    while (!test()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  bool source_said(const std::string& line) {
    for (const auto& l : lines_of(read_file(source_log_))) {
      if (l == line) return true;
    }
    return false;
  }

  // Presses on the drag source, moves until the drag begins, then onto the shell's page until the
  // page hears the drag, and drops there.
  void drag_file_onto_shell(ReportServer& server) {
    gchar* uri = g_filename_to_uri(file_.c_str(), nullptr, nullptr);
    start_source(uri);
    g_free(uri);
    ASSERT_TRUE(wait_until([&] { return source_said("mapped"); }));
    run_command("xdotool mousemove 1200 80 mousedown 1");
    for (int x = 1190; !source_said("drag-begin") && x > 1150; x -= 4) {
      run_command("xdotool mousemove " + std::to_string(x) + " 84");
    }
    ASSERT_TRUE(wait_until([&] { return source_said("drag-begin"); }));
    int x = 600;
    ASSERT_TRUE(wait_until([&] {
      run_command("xdotool mousemove " + std::to_string(x += 3) + " 400");
      return has_step(server.steps(), "dom-dragover");
    })) << server.steps();
    run_command("xdotool mousemove " + std::to_string(x += 3) + " 400 mouseup 1");
    ASSERT_TRUE(wait_until([&] { return source_said("drag-end"); }));
  }

  fs::path dir_;
  fs::path file_;
  std::string source_log_;
  pid_t source_ = -1;
};

// The built-in page hears the whole drag with the file's path; its main frame stays where it was.
TEST_F(DropsE2E, TheBuiltInPageHearsTheDragAsEvents) {
  ReportServer server;
  Shell shell({.window_url = "bridge://localhost/",
               .env = {{"MIREL_TEST_PAGE_SCRIPT",
                        replace_all(kListeningPage, "STEP_URL", server.url("/step"))},
                       {"MIREL_TEST_PROBE", "location.href"}}});
  ASSERT_TRUE(wait_until([&] { return has_step(server.steps(), "ready"); }, 60s))
      << testing::PrintToString(shell.events());
  drag_file_onto_shell(server);
  ASSERT_TRUE(wait_until([&] { return has_step(server.steps(), "drag-drop"); })) << server.steps();

  const std::string steps = server.steps();
  const std::string paths = "\"paths\":[\"" + file_.string() + "\"]";
  EXPECT_TRUE(has_step(steps, "drag-enter {" + paths)) << steps;
  EXPECT_TRUE(has_step(steps, "drag-over {\"position\":")) << steps;
  EXPECT_TRUE(has_step(steps, "drag-drop {" + paths)) << steps;
  EXPECT_FALSE(has_step(steps, "drag-leave")) << steps;
  for (const auto& line : shell.events()) {
    if (line.starts_with("probe ")) {
      EXPECT_EQ(line, "probe bridge://localhost/");
    }
  }
}

// Dropped on the hosted app, which does not take drops, the engine would load the file in its
// place: that navigation is refused and the app stays.
TEST_F(DropsE2E, ADropNeverReplacesTheHostedPage) {
  ReportServer server(std::map<std::string, std::string>{{"/app", "<!doctype html><p>notes</p>"}});
  Shell shell({.window_url = server.url("/app"),
               .env = {{"MIREL_TEST_PAGE_SCRIPT",
                        replace_all(kListeningPage, "STEP_URL", server.url("/step"))},
                       {"MIREL_TEST_PROBE", "location.href"}}});
  ASSERT_TRUE(wait_until([&] { return has_step(server.steps(), "ready"); }, 60s))
      << testing::PrintToString(shell.events());
  drag_file_onto_shell(server);
  ASSERT_TRUE(shell.wait_for_prefix("navigation refused file://", 30s))
      << testing::PrintToString(shell.events());
  for (const auto& line : shell.events()) {
    if (line.starts_with("probe ")) {
      EXPECT_EQ(line, "probe " + server.url("/app"));
    }
  }
}

}  // namespace
}  // namespace mirel::e2e
