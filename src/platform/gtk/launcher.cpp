// The Linux launcher: xdg-open (or a named program) started with posix_spawn, which on glibc
// neither forks the shell's memory nor runs anything of ours in the child between fork and exec.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/gtk/backend.hpp"

extern char** environ;

namespace mirel::platform::gtk {
namespace {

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

  // 0 or the error number.
  int prepare() {
    if (!ok_) return ENOMEM;
    sigset_t defaults;
    sigfillset(&defaults);  // SIGPIPE, which the shell ignores, among them
    sigset_t mask;
    sigemptyset(&mask);
    if (int e = posix_spawnattr_setsigdefault(&attr_, &defaults)) return e;
    if (int e = posix_spawnattr_setsigmask(&attr_, &mask)) return e;
    if (int e = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK))
      return e;
    if (int e = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
      return e;
    if (int e =
            posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0))
      return e;
    if (int e = posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO)) return e;
    // Descriptors that GTK, WebKit or a library opened without close-on-exec stay ours.
    return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  bool ok_ = false;
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

std::string os_error(int error) {
  return std::generic_category().message(error);
}

class LinuxLauncher final : public Launcher {
 public:
  Result<LaunchCommand> open_command(const std::string& target,
                                     const std::optional<std::string>& application) const override {
    return linux_open_command(target, application);
  }

  Result<ExitStatus> run(const LaunchCommand& command) const override {
    if (command.argv.empty()) return fail(os_error(EINVAL));
    std::vector<char*> argv;
    for (const std::string& arg : command.argv) {
      // A C argument ends at its first NUL: the program would see another target.
      if (arg.find('\0') != std::string::npos) return fail(os_error(EINVAL));
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    if (command.program.find('\0') != std::string::npos) return fail(os_error(EINVAL));

    SpawnSetup setup;
    if (int e = setup.prepare()) return fail(os_error(e));
    pid_t pid = -1;
    // posix_spawnp looks a bare name up in PATH and a name with a slash up as a path.
    const int spawned = posix_spawnp(&pid, command.program.c_str(), setup.actions(), setup.attr(),
                                     argv.data(), environ);
    if (spawned != 0) return fail(os_error(spawned));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail(os_error(errno));
    }
    if (WIFSIGNALED(status)) return ExitStatus{.code = 0, .signal = WTERMSIG(status)};
    return ExitStatus{.code = WEXITSTATUS(status), .signal = 0};
  }
};

}  // namespace

std::shared_ptr<const Launcher> make_launcher() {
  return std::make_shared<LinuxLauncher>();
}

}  // namespace mirel::platform::gtk
