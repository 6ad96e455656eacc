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
// built-in page's bridge events, and on any page every third of the engine's own dragovers.
constexpr const char* kListeningPage = R"(
const step = (v) => fetch('STEP_URL?v=' + encodeURIComponent(v), { mode: 'no-cors' });
let overs = 0;
document.addEventListener('dragover', () => { if (++overs % 3 === 0) step('dom-dragover ' + overs); });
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

std::size_t count_steps(const std::string& steps, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& line : lines_of(steps)) n += line.starts_with(prefix);
  return n;
}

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

  std::size_t source_said(const std::string& line) {
    std::size_t n = 0;
    for (const auto& l : lines_of(read_file(source_log_))) n += l == line;
    return n;
  }

  // Presses on the drag source, moves until the drag begins, then onto the shell's page until the
  // page has heard the drag move a while, and drops there, or with `drop` false takes it back to
  // the source and lets go there. The drag source stays for the next.
  void drag_file_onto_shell(ReportServer& server, bool drop = true) {
    if (source_ < 0) {
      gchar* uri = g_filename_to_uri(file_.c_str(), nullptr, nullptr);
      start_source(uri);
      g_free(uri);
      ASSERT_TRUE(wait_until([&] { return source_said("mapped") > 0; }));
    }
    const std::size_t drags = source_said("drag-end") + 1;
    run_command("xdotool mousemove 1200 80 mousedown 1");
    for (int x = 1190; source_said("drag-begin") < drags && x > 1150; x -= 4) {
      run_command("xdotool mousemove " + std::to_string(x) + " 84");
    }
    ASSERT_TRUE(wait_until([&] { return source_said("drag-begin") == drags; }));
    int x = 600;
    // A drop counts only once the page's side has answered the drag's moves (the web process
    // tells the engine what a drop would do): the hand rests over the page for a moment.
    const std::size_t overs = count_steps(server.steps(), "dom-dragover");
    ASSERT_TRUE(wait_until([&] {
      run_command("xdotool mousemove " + std::to_string(x += 3) + " 400");
      return count_steps(server.steps(), "dom-dragover") > overs;
    })) << server.steps()
        << read_file(source_log_);
    if (drop) {
      run_command("xdotool mousemove " + std::to_string(x += 3) + " 400 mouseup 1");
    } else {
      run_command("xdotool mousemove 1200 80");
      ASSERT_TRUE(wait_until([&] { return has_step(server.steps(), "drag-leave"); }))
          << server.steps();
      run_command("xdotool mouseup 1");
    }
    ASSERT_TRUE(wait_until([&] { return source_said("drag-end") == drags; }));
  }

  fs::path dir_;
  fs::path file_;
  std::string source_log_;
  pid_t source_ = -1;
};

// The built-in page hears the whole drag with the file's path, and a drag that leaves again; its
// main frame stays where it was.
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

  // Dragged in again and back out without a drop: the page hears it leave, and no drop.
  drag_file_onto_shell(server, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(count_steps(server.steps(), "drag-enter"), 2u) << server.steps();
  EXPECT_EQ(count_steps(server.steps(), "drag-leave null"), 1u) << server.steps();
  EXPECT_EQ(count_steps(server.steps(), "drag-drop"), 1u) << server.steps();
  for (const auto& line : shell.events()) {
    if (line.starts_with("probe ")) {
      EXPECT_EQ(line, "probe bridge://localhost/");
    }
  }
}

// Dropped on the hosted app, which does not take drops, the engine would load the file in its
// place: that navigation is refused and the app stays. The engine tries that load after some
// drops only (about one in two here), so the user drags again until it did, ten times at most.
TEST_F(DropsE2E, ADropNeverReplacesTheHostedPage) {
  ReportServer server(std::map<std::string, std::string>{{"/app", "<!doctype html><p>notes</p>"}});
  Shell shell({.window_url = server.url("/app"),
               .env = {{"MIREL_TEST_PAGE_SCRIPT",
                        replace_all(kListeningPage, "STEP_URL", server.url("/step"))},
                       {"MIREL_TEST_PROBE", "location.href"}}});
  ASSERT_TRUE(wait_until([&] { return has_step(server.steps(), "ready"); }, 60s))
      << testing::PrintToString(shell.events());
  bool refused = false;
  for (int drag = 0; drag < 10 && !refused; ++drag) {
    drag_file_onto_shell(server);
    if (HasFatalFailure()) return;
    refused = shell.wait_for_prefix("navigation refused file://", 3s).has_value();
  }
  ASSERT_TRUE(refused) << "the engine never tried to load the dropped file "
                       << testing::PrintToString(shell.events());
  for (const auto& line : shell.events()) {
    if (line.starts_with("probe ")) {
      EXPECT_EQ(line, "probe " + server.url("/app"));
    }
  }
}

}  // namespace
}  // namespace mirel::e2e
