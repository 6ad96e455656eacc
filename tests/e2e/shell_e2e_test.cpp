// The shell itself (bin/mirel) against the real engine: it starts on a page served by a local
// server, shows the configured window, and ends with status 0 when closed or quit. Uses the
// test-only environment overrides of builds made with MIREL_TEST_HOOKS.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell_harness.hpp"

namespace mirel::e2e {
namespace {

// A page server on 127.0.0.1 with a port of its own, stopped by the destructor.
class PageServer {
 public:
  PageServer() {
    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content("<!doctype html><title>test page</title><p>hello</p>", "text/html");
    });
    // Two fields: the first holds a text and has the focus; whatever arrives in the second is
    // reported back by loading /pasted?v=... The page reports /focused once the first field has
    // the keyboard focus, so that a loaded machine cannot make the test type into nothing.
    server_.Get("/fields", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(
          "<!doctype html><input id=a value=clip-42 autofocus>"
          "<input id=b oninput=\"location='/pasted?v='+encodeURIComponent(this.value)\">"
          "<script>const t=setInterval(()=>{const a=document.getElementById('a');"
          "if(document.hasFocus()&&document.activeElement===a){clearInterval(t);"
          "fetch('/focused')}else a.focus()},50)</script>",
          "text/html");
    });
    server_.Get("/focused", [this](const httplib::Request&, httplib::Response& res) {
      focused_ = true;
      res.set_content("ok", "text/plain");
    });
    server_.Get("/pasted", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        pasted_ = req.get_param_value("v");
      }
      res.set_content("ok", "text/plain");
    });
    // Bound and listening here: connections wait in the backlog until the loop accepts them.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int requests() const { return requests_; }
  bool focused() const { return focused_; }
  std::optional<std::string> pasted() const {
    std::lock_guard lock(mutex_);
    return pasted_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> focused_{false};
  mutable std::mutex mutex_;
  std::optional<std::string> pasted_;
  std::thread thread_;
};

class ShellE2E : public OwnDisplayTest {
 protected:
  PageServer server_;
};

TEST_F(ShellE2E, StartsOnThePageWithTheConfiguredTitle) {
  Shell shell({.window_url = server_.url()});
  ASSERT_TRUE(shell.wait_for_line("loaded main")) << "the page never finished loading";
  EXPECT_EQ(server_.requests(), 1);
#if defined(__linux__)
  // The main thread's name, which ps, top and pgrep show as the process's.
  EXPECT_EQ(read_file("/proc/" + std::to_string(shell.pid()) + "/comm"), "mirel\n");
#endif
  // What the X server, and so the window manager, is told about the window.
  const std::string id = mapped_window("Mirel", shell.pid());
  ASSERT_FALSE(id.empty()) << run_command("xwininfo -root -children 2>&1");
  const std::string props = run_command("xprop -id " + id + " _NET_WM_NAME 2>&1");
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Mirel\""), std::string::npos) << props;
}

TEST_F(ShellE2E, ClosingTheWindowEndsWithStatusZeroAndNoWebProcessLingers) {
  Shell shell({.window_url = server_.url(), .action = "close"});
  // The shell leads its own process group (see Shell). Its engine processes are gathered while
  // the page loads: the window closes as soon as it has, and on a fast machine the shell and its
  // helpers can be gone before a later look.
  std::set<pid_t> children;
  const auto loaded_by = Clock::now() + kStartLimit;
  auto loaded = [&] {
    const auto events = shell.events();
    return std::find(events.begin(), events.end(), "loaded main") != events.end();
  };
  while (!loaded() && Clock::now() < loaded_by) {
    children.merge(group_members(shell.pid()));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(loaded()) << "the page never finished loading";
  EXPECT_FALSE(children.empty()) << "expected the engine's web and network processes";
  EXPECT_EQ(shell.wait_exit(), 0);
  EXPECT_EQ(shell.events(), (std::vector<std::string>{"window main", "ready", "loaded main",
                                                      "exit-requested", "exiting"}));
  // The engine's helpers end on their own shortly after the shell (1–2 s here).
  const auto deadline = Clock::now() + 15s;
  std::set<pid_t> left = children;
  while (!left.empty() && Clock::now() < deadline) {
    std::erase_if(left, [](pid_t pid) { return !alive(pid); });
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " engine process(es) outlived the shell";
}

TEST_F(ShellE2E, QuitEndsWithStatusZeroAfterTheExitingNotification) {
  Shell shell({.window_url = server_.url(), .action = "quit"});
  EXPECT_EQ(shell.wait_exit(), 0);
  EXPECT_EQ(shell.events(),
            (std::vector<std::string>{"window main", "ready", "loaded main", "exiting"}));
}

TEST_F(ShellE2E, StartsWithStandardOutputClosed) {
  Shell shell({.window_url = server_.url(), .action = "quit", .close_stdout = true});
  EXPECT_EQ(shell.wait_exit(), 0);
  EXPECT_EQ(shell.events(),
            (std::vector<std::string>{"window main", "ready", "loaded main", "exiting"}));
}

TEST_F(ShellE2E, AWindowWithCreateClearedIsNotOpened) {
  Shell shell({.window_url = server_.url(), .action = "exit", .no_create = true});
  EXPECT_EQ(shell.wait_exit(), 0);
  EXPECT_EQ(shell.events(), (std::vector<std::string>{"ready", "exiting"}));
  EXPECT_EQ(server_.requests(), 0);
}

// Real key presses sent to the shell's window (xdotool): the menu's shortcuts must reach the
// menu although the web view has the focus.
TEST_F(ShellE2E, MenuShortcutsCloseAndQuit) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  const struct {
    const char* keys;
    std::vector<std::string> events;
  } cases[] = {
      {"ctrl+w", {"window main", "ready", "loaded main", "exit-requested", "exiting"}},
      {"ctrl+q", {"window main", "ready", "loaded main", "exiting"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Shell shell({.window_url = server_.url()});
    ASSERT_TRUE(shell.wait_for_line("loaded main"));
    const std::string id = mapped_window("Mirel", shell.pid());
    ASSERT_FALSE(id.empty());
    run_command("xdotool key --window " + id + " " + c.keys);
    EXPECT_EQ(shell.wait_exit(), 0);
    EXPECT_EQ(shell.events(), c.events);
  }
}

TEST_F(ShellE2E, CopyAndPasteShortcutsWorkInThePageFields) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  Shell shell({.window_url = server_.url() + "fields"});
  ASSERT_TRUE(shell.wait_for_line("loaded main"));
  const std::string id = mapped_window("Mirel", shell.pid());
  ASSERT_FALSE(id.empty());
  const auto focus_deadline = Clock::now() + 20s;
  while (!server_.focused() && Clock::now() < focus_deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(server_.focused()) << "the page's first field never had the keyboard focus";
  run_command("xdotool key --window " + id + " ctrl+a ctrl+c Tab ctrl+v");
  // The copy reaches the clipboard asynchronously; on a loaded machine the first paste can find
  // it still empty (nothing is typed then), so the paste alone is repeated a few times.
  for (int attempt = 0; attempt < 4 && !server_.pasted(); ++attempt) {
    if (attempt > 0) run_command("xdotool key --window " + id + " ctrl+v");
    const auto deadline = Clock::now() + 5s;
    while (!server_.pasted() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server_.pasted(), "clip-42");
}

// On a session bus the shell is one instance: a second start activates the running one (Reopen,
// its window presented) and ends with status 0 without a window. Without a bus every start runs
// on its own, as before.
TEST_F(ShellE2E, ASecondStartHandsOverToTheRunningShellOnTheSessionBus) {
  if (run_command("command -v dbus-daemon").empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const Shell::Options options{
      .window_url = server_.url(),
      // Nothing but the shells on the bus: no accessibility bus.
      .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"NO_AT_BRIDGE", "1"}}};
  Shell first(options);
  ASSERT_TRUE(first.wait_for_line("loaded main"));
  Shell second(options);
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(second.events(), std::vector<std::string>{}) << "the second start ran on its own";
  EXPECT_TRUE(first.wait_for_line("reopen visible"));
  EXPECT_EQ(server_.requests(), 1) << "a second window loaded the page";
  EXPECT_FALSE(mapped_window("Mirel", first.pid()).empty());
  EXPECT_TRUE(alive(first.pid()));
}

TEST_F(ShellE2E, WithoutASessionBusEachStartRunsOnItsOwn) {
  Shell first({.window_url = server_.url()});
  ASSERT_TRUE(first.wait_for_line("loaded main"));
  Shell second({.window_url = server_.url(), .action = "quit"});
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(second.events(),
            (std::vector<std::string>{"window main", "ready", "loaded main", "exiting"}));
  EXPECT_EQ(server_.requests(), 2);
}

}  // namespace
}  // namespace mirel::e2e
