// Process entry: standard streams, signals and the main thread's name, then the start-up
// sequence on the GTK backend.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/app.hpp"
#include "platform/gtk/backend.hpp"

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

}  // namespace

int main() {
  reopen_closed_stdio();
  // Writes to a closed pipe fail with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // On Linux the main thread's name is the process's name in ps, top and pgrep.
  prctl(PR_SET_NAME, "mirel", 0, 0, 0);

  mirel::app::Startup startup;
  startup.make_application = mirel::platform::gtk::make_application;
  startup.launcher = mirel::platform::gtk::make_launcher();
  startup.make_privileged_runner = [](std::filesystem::path helper) {
    return std::shared_ptr<mirel::platform::PrivilegedRunner>(
        mirel::platform::gtk::make_privileged_runner(std::move(helper)));
  };
  mirel::app::apply_test_hooks(startup);
  return mirel::app::run(std::move(startup));
}
