// The macOS launcher: /usr/bin/open started with posix_spawn, with no descriptor of ours but the
// three standard ones (POSIX_SPAWN_CLOEXEC_DEFAULT) and the default action for every signal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/macos/backend.hpp"

extern char** environ;

namespace mirel::platform::macos {
namespace {

std::string os_error(int error) {
  return std::generic_category().message(error);
}

// 0 or the error number.
int prepare(posix_spawnattr_t* attr, posix_spawn_file_actions_t* actions) {
  sigset_t defaults;
  sigfillset(&defaults);  // SIGPIPE, which the shell ignores, among them
  sigset_t mask;
  sigemptyset(&mask);
  if (int e = posix_spawnattr_setsigdefault(attr, &defaults)) return e;
  if (int e = posix_spawnattr_setsigmask(attr, &mask)) return e;
  const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_CLOEXEC_DEFAULT;
  if (int e = posix_spawnattr_setflags(attr, flags)) return e;
  // With CLOEXEC_DEFAULT only the descriptors named here reach the program.
  if (int e = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
    return e;
  if (int e = posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0))
    return e;
  return posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO);
}

class MacLauncher final : public Launcher {
 public:
  Result<LaunchCommand> open_command(const std::string& target,
                                     const std::optional<std::string>& application) const override {
    return macos_open_command(target, application);
  }

  Result<ExitStatus> run(const LaunchCommand& command) const override {
    if (command.argv.empty() || command.program.find('\0') != std::string::npos) {
      return fail(os_error(EINVAL));
    }
    std::vector<char*> argv;
    for (const std::string& arg : command.argv) {
      // A C argument ends at its first NUL: the program would see another target.
      if (arg.find('\0') != std::string::npos) return fail(os_error(EINVAL));
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (int e = posix_spawnattr_init(&attr)) return fail(os_error(e));
    if (int e = posix_spawn_file_actions_init(&actions)) {
      posix_spawnattr_destroy(&attr);
      return fail(os_error(e));
    }
    pid_t pid = -1;
    int spawned = prepare(&attr, &actions);
    if (spawned == 0) {
      spawned = posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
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
  return std::make_shared<MacLauncher>();
}

}  // namespace mirel::platform::macos
