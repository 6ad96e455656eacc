// The shell itself (bin/mirel) against the real engine: it starts on a page served by a local
// server, shows the configured window, and ends with status 0 when closed or quit. Uses the
// test-only environment overrides of builds made with MIREL_TEST_HOOKS.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = 60s;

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

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every process whose parent chain leads to `root`.
std::set<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state != 'Z') {
        parents.emplace_back(pid, ppid);
      }
    }
    closedir(proc);
  }
  std::set<pid_t> out{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, ppid] : parents) {
      if (out.count(ppid) && out.insert(pid).second) grew = true;
    }
  }
  out.erase(root);
  return out;
}

bool alive(pid_t pid) {
  return kill(pid, 0) == 0;
}

// One run of the shell as a child process; killed with its process group if still running at
// the end of the test.
class Shell {
 public:
  struct Options {
    std::string window_url;
    std::string action;
    bool no_create = false;
    bool close_stdout = false;
  };

  explicit Shell(const Options& options) {
    char dir_template[] = "/tmp/mirel-e2e.XXXXXX";
    dir_ = mkdtemp(dir_template);
    log_ = dir_ + "/events.log";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      setenv("MIREL_TEST_EVENT_LOG", log_.c_str(), 1);
      if (!options.window_url.empty())
        setenv("MIREL_TEST_WINDOW_URL", options.window_url.c_str(), 1);
      if (!options.action.empty()) setenv("MIREL_TEST_ACTION", options.action.c_str(), 1);
      if (options.no_create) setenv("MIREL_TEST_NO_CREATE", "1", 1);
      // Web data goes to a folder of this test, not the user's.
      setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
      if (options.close_stdout) close(STDOUT_FILENO);
      execl(MIREL_SHELL_PATH, MIREL_SHELL_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  ~Shell() {
    if (!status_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // The engine's helpers share the shell's process group; let them end before their folders go.
    const auto deadline = Clock::now() + 10s;
    while (kill(-pid_, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    kill(-pid_, SIGKILL);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // The exit status, or nullopt when the shell did not end in time (or ended abnormally).
  std::optional<int> wait_exit(std::chrono::seconds limit = kStartLimit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = status;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Waits until the event log has `line`.
  bool wait_for_line(const std::string& line, std::chrono::seconds limit = kStartLimit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      for (const auto& l : lines_of(read_file(log_))) {
        if (l == line) return true;
      }
      if (!alive(pid_)) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::vector<std::string> events() const { return lines_of(read_file(log_)); }
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  std::string log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The X id of the mapped top-level window titled `title` that process `pid` owns (GDK also names
// a hidden leader window after the application; other tests may run shells at the same time), or
// empty.
std::string mapped_window(const std::string& title, pid_t pid) {
  const std::string tree = run_command("xwininfo -root -children 2>&1");
  for (const auto& line : lines_of(tree)) {
    if (line.find("\"" + title + "\":") == std::string::npos) continue;
    std::istringstream in(line);
    std::string id;
    in >> id;
    const bool mine =
        run_command("xprop -id " + id + " _NET_WM_PID 2>&1").find("= " + std::to_string(pid)) !=
        std::string::npos;
    if (mine &&
        run_command("xwininfo -id " + id + " 2>&1").find("IsViewable") != std::string::npos) {
      return id;
    }
  }
  return "";
}

// An X server of the test's own: windows of shells that other tests run at the same time cannot
// take the keyboard focus from this test's window.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    // Xvfb's own choice of a free number races with other tests starting one at the same time,
    // so each process tries numbers of its own, moving on when one is taken.
    for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt) {
      start(200 + (getpid() * 7 + attempt * 131) % 700);
    }
  }
  ~PrivateDisplay() { stop(); }
  const std::string& name() const { return display_; }  // empty when Xvfb did not start

 private:
  void start(int number) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string display = ":" + std::to_string(number);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
             "1280x800x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char buffer[32] = {};
    // Xvfb writes the number once it accepts clients; a taken number ends it (end of file). The
    // read end stays open while the server runs: a write to a closed pipe would end it.
    if (poll(&ready, 1, 20000) == 1 && read(fds[0], buffer, sizeof buffer - 1) > 0) {
      display_ = ":" + std::to_string(number);
      notify_fd_ = fds[0];
    } else {
      close(fds[0]);
      stop();
    }
  }

  void stop() {
    if (notify_fd_ >= 0) close(notify_fd_);
    notify_fd_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  int notify_fd_ = -1;
  std::string display_;
};

class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
    display_ = std::make_unique<PrivateDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    // Each test is its own process under CTest: the shell and the X tools inherit this.
    setenv("DISPLAY", display_->name().c_str(), 1);
  }
  std::unique_ptr<PrivateDisplay> display_;
  PageServer server_;
};

TEST_F(ShellE2E, StartsOnThePageWithTheConfiguredTitleAndSizeLimits) {
  Shell shell({.window_url = server_.url()});
  ASSERT_TRUE(shell.wait_for_line("loaded main")) << "the page never finished loading";
  EXPECT_EQ(server_.requests(), 1);
  EXPECT_EQ(read_file("/proc/" + std::to_string(shell.pid()) + "/comm"), "main\n");
  // What the X server, and so the window manager, is told about the window.
  const std::string id = mapped_window("Mirel", shell.pid());
  ASSERT_FALSE(id.empty()) << run_command("xwininfo -root -children 2>&1");
  const std::string props = run_command("xprop -id " + id + " _NET_WM_NAME WM_NORMAL_HINTS 2>&1");
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Mirel\""), std::string::npos) << props;
  EXPECT_NE(props.find("program specified minimum size: 380 by 480"), std::string::npos) << props;
  EXPECT_EQ(props.find("maximum size"), std::string::npos) << props;
  const std::string geometry = run_command("xwininfo -id " + id + " 2>&1");
  EXPECT_NE(geometry.find("Width: 1100"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 780"), std::string::npos) << geometry;
}

TEST_F(ShellE2E, ClosingTheWindowEndsWithStatusZeroAndNoWebProcessLingers) {
  Shell shell({.window_url = server_.url(), .action = "close"});
  ASSERT_TRUE(shell.wait_for_line("loaded main"));
  const std::set<pid_t> children = descendants(shell.pid());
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

}  // namespace
