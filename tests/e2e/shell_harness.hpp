// Runs the built shell (bin/mirel) as a child process on an X server of the test's own, with the
// test-only environment overrides of builds made with MIREL_TEST_HOOKS.
#pragma once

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

namespace mirel::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr auto kStartLimit = 60s;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The state, parent and process group of a process, from /proc/PID/stat (elsewhere from ps);
// nullopt when it is gone.
struct ProcessStat {
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
};
#if !defined(__linux__)
// Every process as ps lists it (pid, state, parent, group), `only` alone when it is not 0.
inline std::vector<std::pair<pid_t, ProcessStat>> ps_processes(pid_t only) {
  std::vector<std::pair<pid_t, ProcessStat>> out;
  const std::string which = only != 0 ? "-p " + std::to_string(only) : "-A";
  if (FILE* ps = popen(("ps " + which + " -o pid= -o stat= -o ppid= -o pgid=").c_str(), "r")) {
    int pid = 0;
    ProcessStat stat;
    char state[16] = {};
    while (std::fscanf(ps, "%d %15s %d %d", &pid, state, &stat.parent, &stat.group) == 4) {
      stat.state = state[0];
      out.emplace_back(pid, stat);
    }
    pclose(ps);
  }
  return out;
}
#endif
inline std::optional<ProcessStat> process_stat(pid_t pid) {
#if !defined(__linux__)
  const auto found = ps_processes(pid);
  if (found.empty()) return std::nullopt;
  return found.front().second;
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The name in parentheses may hold spaces and parentheses: the fields follow the last ')'.
  const auto close = text.rfind(')');
  ProcessStat out;
  if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d %d", &out.state,
                                                &out.parent, &out.group) != 3) {
    return std::nullopt;
  }
  return out;
#endif
}

// Every live process of the process group `group` but its leader. The engine's helpers start in
// the shell's group and stay in it when the shell ends first and they pass to another parent,
// which a walk down from the shell would miss.
inline std::set<pid_t> group_members(pid_t group) {
  std::set<pid_t> out;
#if !defined(__linux__)
  for (const auto& [pid, stat] : ps_processes(0)) {
    if (pid != group && stat.state != 'Z' && stat.group == group) out.insert(pid);
  }
#else
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0 || pid == group) continue;
      const auto stat = process_stat(pid);
      if (stat && stat->state != 'Z' && stat->group == group) out.insert(pid);
    }
    closedir(proc);
  }
#endif
  return out;
}

// The window's web process (WebKitGTK's helpers share the shell's process group); its name is
// cut to 15 characters in /proc. Elsewhere none is found (the tests that use it drive X tools).
inline pid_t web_process_of(pid_t shell) {
#if defined(__linux__)
  for (pid_t pid : group_members(shell)) {
    if (read_file("/proc/" + std::to_string(pid) + "/comm") == "WebKitWebProces\n") return pid;
  }
#else
  (void)shell;
#endif
  return -1;
}

// A process that has ended but is not yet reaped (a zombie) counts as ended.
inline bool alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  const auto stat = process_stat(pid);
  return !stat || stat->state != 'Z';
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
    std::vector<std::pair<std::string, std::string>> env;  // more variables for the shell
    std::string program;  // another copy of the shell to run; empty: the built one
  };

  explicit Shell(const Options& options) {
    char dir_template[] = "/tmp/mirel-e2e.XXXXXX";
    dir_ = mkdtemp(dir_template);
    log_ = dir_ + "/events.log";
    const std::string program = options.program.empty() ? MIREL_SHELL_PATH : options.program;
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
      // No session bus unless the test brings its own: the shell is unique on the bus, and shells
      // of tests running side by side must not find each other on the user's bus.
      setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);
      for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
      if (options.close_stdout) close(STDOUT_FILENO);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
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

  // Waits until the event log has a line that begins with `prefix`; gives the rest of it.
  std::optional<std::string> wait_for_prefix(const std::string& prefix,
                                             std::chrono::seconds limit = kStartLimit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      for (const auto& l : lines_of(read_file(log_))) {
        if (l.starts_with(prefix)) return l.substr(prefix.size());
      }
      if (!alive(pid_)) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::vector<std::string> events() const { return lines_of(read_file(log_)); }
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  std::string log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline std::string run_command(const std::string& command) {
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
inline std::string mapped_window(const std::string& title, pid_t pid) {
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

// A session bus of the test's own (dbus-daemon), ended by the destructor.
class SessionBus {
 public:
  SessionBus() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = "--print-address=" + std::to_string(fds[1]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", fd.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char buffer[512] = {};
    if (poll(&ready, 1, 20000) == 1 && read(fds[0], buffer, sizeof buffer - 1) > 0) {
      address_ = buffer;
      while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    }
    close(fds[0]);
  }
  ~SessionBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }  // empty when it did not start

 private:
  pid_t pid_ = -1;
  std::string address_;
};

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

// Each test on an X server of its own (each test is its own process under CTest).
class OwnDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__APPLE__)
    // A Mac's windows go to the session's own window server; the suites that read windows back
    // with the X tools (xprop, xwininfo, xdotool) are Linux's (see .github/workflows/macos.yml).
#else
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
    display_ = std::make_unique<PrivateDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    // The shell and the X tools inherit this.
    setenv("DISPLAY", display_->name().c_str(), 1);
#endif
  }
  std::unique_ptr<PrivateDisplay> display_;
};

}  // namespace mirel::e2e
