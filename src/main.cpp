// Process entry: standard streams, signals and the main thread's name, then the start-up
// sequence on the system's backend (GTK on Linux, AppKit on macOS).
#include <fcntl.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <memory>
#include <string>
#include <vector>
#else
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <csignal>

#include "app/app.hpp"
#include "app/relaunch.hpp"
#include "platform/spawn.hpp"
#if defined(__APPLE__)
#include "platform/macos/backend.hpp"
#include "update/privileged_script.hpp"
#else
#include "platform/gtk/backend.hpp"
#endif

namespace {

// A stream closed by whoever started us is reopened on /dev/null, so that the next file the
// process opens cannot take its number and receive our output.
void reopen_closed_stdio() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) continue;
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

#if defined(__APPLE__)
// The self-update's swap as an administrator: the updater's AppleScript in osascript, a child
// process, so that the installer's thread waits for the prompt and the copy while the main thread
// goes on serving the window.
class AppleScriptRunner final : public mirel::platform::PrivilegedRunner {
 public:
  explicit AppleScriptRunner(std::filesystem::path helper) : helper_(std::move(helper)) {}

  mirel::platform::PrivilegedOutcome swap_in(const mirel::platform::PrivilegedSwap& swap) override {
    std::vector<std::string> argv{helper_.native()};
    for (auto& arg : mirel::platform::swap_helper_arguments(swap)) argv.push_back(std::move(arg));
    const auto command = mirel::update::osascript_command(argv);
    if (!command) return mirel::platform::PrivilegedOutcome::Failed;
    auto ran = mirel::platform::run_child(*command, mirel::platform::ChildOutput::Capture);
    if (!ran) return mirel::platform::PrivilegedOutcome::Failed;
    return mirel::update::osascript_outcome(ran->status, ran->output);
  }

 private:
  std::filesystem::path helper_;
};
#endif

}  // namespace

int main() {
  reopen_closed_stdio();
  // Started by an update to replace the version that ran: that one has to end first.
  mirel::app::wait_for_predecessor();
  // Writes to a closed pipe fail with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  mirel::app::Startup startup;
#if defined(__APPLE__)
  startup.platform_name = "macos";
  startup.make_application = mirel::platform::macos::make_application;
  startup.launcher = mirel::platform::make_system_launcher();
  startup.make_privileged_runner = [](std::filesystem::path helper) {
    return std::shared_ptr<mirel::platform::PrivilegedRunner>(
        std::make_shared<AppleScriptRunner>(std::move(helper)));
  };
#else
  // On Linux the main thread's name is the process's name in ps, top and pgrep.
  prctl(PR_SET_NAME, "mirel", 0, 0, 0);

  startup.make_application = mirel::platform::gtk::make_application;
  startup.launcher = mirel::platform::make_system_launcher();
  startup.make_privileged_runner = [](std::filesystem::path helper) {
    return std::shared_ptr<mirel::platform::PrivilegedRunner>(
        mirel::platform::gtk::make_privileged_runner(std::move(helper)));
  };
#endif
  mirel::app::apply_test_hooks(startup);
  return mirel::app::run(std::move(startup));
}
