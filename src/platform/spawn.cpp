#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace mirel::platform {
namespace {

constexpr std::size_t kMaxOutput = 1 << 20;

// The names set_engine_variable() set ("NAME="), kept out of children.
std::mutex engine_variables_mutex;
std::vector<std::string>& engine_variables() {
  static std::vector<std::string> names;
  return names;
}

// The child's environment: `extra` ("NAME=value"), then the process's own entries but those
// `extra` replaces and the engine's own. The entries point into `extra` and environ.
std::vector<char*> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> engine_only;
  {
    const std::lock_guard lock(engine_variables_mutex);
    engine_only = engine_variables();
  }
  const auto starts_any = [](const std::vector<std::string>& names, std::string_view entry) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return entry.starts_with(name); });
  };
  std::vector<char*> env;
  for (const std::string& entry : extra) env.push_back(const_cast<char*>(entry.c_str()));
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const std::string& x) { return x.starts_with(name); });
    if (!replaced && !starts_any(engine_only, entry)) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

std::string os_error(int error) {
  return std::generic_category().message(error);
}

// posix_spawn's attributes and file actions; destroyed with it.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    ok_ = posix_spawn_file_actions_init(&actions_) == 0 && ok_;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number. `output_fd`: the descriptor that becomes standard output, or -1 for
  // the null device.
  int prepare(int output_fd) {
    if (!ok_) return ENOMEM;
    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t mask;
    sigemptyset(&mask);
    if (int e = posix_spawnattr_setsigdefault(&attr_, &defaults)) return e;
    if (int e = posix_spawnattr_setsigmask(&attr_, &mask)) return e;
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(__APPLE__)
    // Darwin has no close-from action: with CLOEXEC_DEFAULT only the descriptors the file actions
    // name reach the program.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    if (int e = posix_spawnattr_setflags(&attr_, flags)) return e;
    if (int e = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
      return e;
    if (int e =
            posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0))
      return e;
    if (output_fd >= 0) {
      if (int e = posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO)) return e;
    } else if (int e = posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, STDOUT_FILENO)) {
      return e;
    }
#if defined(__APPLE__)
    return 0;
#else
    // Descriptors that GTK, WebKit or a library opened without close-on-exec stay ours.
    return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
  }

  const posix_spawnattr_t* attr() const {
    return &attr_;
  }
  const posix_spawn_file_actions_t* actions() const {
    return &actions_;
  }

 private:
  bool ok_ = false;
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Reads `fd` to its end, keeping at most kMaxOutput bytes (the rest is drained, so the child
// never blocks on a full pipe).
std::string read_all(int fd) {
  std::string out;
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto room = kMaxOutput - out.size();
    out.append(buffer.data(), std::min<std::size_t>(room, static_cast<std::size_t>(n)));
  }
  return out;
}

// A pipe whose two ends close on exec; 0 or the error number.
int make_pipe(std::array<int, 2>& fds) {
#if defined(__APPLE__)
  // Darwin has no pipe2; nothing else runs a program between these calls and the spawn that
  // could inherit the ends, since every child goes through here.
  if (::pipe(fds.data()) != 0) return errno;
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return 0;
#else
  return ::pipe2(fds.data(), O_CLOEXEC) == 0 ? 0 : errno;
#endif
}

// The argument vector as exec reads it; EINVAL for what C would cut.
Result<std::vector<char*>> exec_argv(const LaunchCommand& command) {
  if (command.argv.empty() || command.program.find('\0') != std::string::npos) {
    return fail(os_error(EINVAL));
  }
  std::vector<char*> argv;
  for (const std::string& arg : command.argv) {
    if (arg.find('\0') != std::string::npos) return fail(os_error(EINVAL));
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

Result<int> start_child(const LaunchCommand& command,
                        const std::vector<std::string>& extra_environment) {
  auto argv = exec_argv(command);
  if (!argv) return std::unexpected(argv.error());
  for (const std::string& entry : extra_environment) {
    if (entry.find('\0') != std::string::npos || entry.find('=') == std::string::npos) {
      return fail(os_error(EINVAL));
    }
  }
  std::vector<char*> env = child_environment(extra_environment);
  SpawnSetup setup;
  pid_t pid = -1;
  int spawned = setup.prepare(-1);
  if (spawned == 0) {
    spawned = posix_spawnp(&pid, command.program.c_str(), setup.actions(), setup.attr(),
                           argv->data(), env.data());
  }
  if (spawned != 0) return fail(os_error(spawned));
  return static_cast<int>(pid);
}

Result<ChildRun> run_child(const LaunchCommand& command, ChildOutput output, StopToken stop) {
  auto exec = exec_argv(command);
  if (!exec) return std::unexpected(exec.error());
  std::vector<char*>& argv = *exec;

  std::array<int, 2> pipe_fds{-1, -1};
  if (output == ChildOutput::Capture) {
    if (int e = make_pipe(pipe_fds)) return fail(os_error(e));
  }
  auto close_pipe = [&](int which) {
    if (pipe_fds[which] >= 0) ::close(pipe_fds[which]);
    pipe_fds[which] = -1;
  };
  std::vector<char*> env = child_environment({});
  SpawnSetup setup;
  pid_t pid = -1;
  int spawned = setup.prepare(pipe_fds[1]);
  if (spawned == 0) {
    spawned = posix_spawnp(&pid, command.program.c_str(), setup.actions(), setup.attr(),
                           argv.data(), env.data());
  }
  close_pipe(1);
  if (spawned != 0) {
    close_pipe(0);
    return fail(os_error(spawned));
  }
  ChildRun run;
  if (pipe_fds[0] >= 0) run.output = read_all(pipe_fds[0]);
  close_pipe(0);
  int status = 0;
  for (;;) {
    // A child that may be stopped is looked at a few times a second: its wait is for a person
    // (an authorisation dialog), never for throughput.
    const pid_t ended = waitpid(pid, &status, stop.stop_possible() ? WNOHANG : 0);
    if (ended == pid) break;
    if (ended < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (stop.stop_requested()) {
      (void)::kill(pid, SIGTERM);
      stop = {};  // once: from here on the child is waited for
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (WIFSIGNALED(status)) {
    run.status = ExitStatus{.code = 0, .signal = WTERMSIG(status)};
  } else {
    run.status = ExitStatus{.code = WEXITSTATUS(status), .signal = 0};
  }
  return run;
}

namespace {

class SystemLauncher final : public Launcher {
 public:
  Result<LaunchCommand> open_command(const std::string& target,
                                     const std::optional<std::string>& application) const override {
#if defined(__APPLE__)
    return macos_open_command(target, application);
#else
    return linux_open_command(target, application);
#endif
  }

  Result<ExitStatus> run(const LaunchCommand& command) const override {
    auto child = run_child(command);
    if (!child) return std::unexpected(child.error());
    return child->status;
  }
};

}  // namespace

void set_engine_variable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
  const std::lock_guard lock(engine_variables_mutex);
  engine_variables().push_back(name + "=");
}

std::shared_ptr<const Launcher> make_system_launcher() {
  return std::make_shared<SystemLauncher>();
}

}  // namespace mirel::platform
