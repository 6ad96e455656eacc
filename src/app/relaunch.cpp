/*
 * Passes the application from one process to its successor. The old process works out where the
 * new program will be and starts it with its own process id in the environment. The new one reads
 * that id, removes the variable and blocks until the old process ends or the limit runs out.
 */
#include "app/relaunch.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/spawn.hpp"

namespace mirel::app {
namespace {

// Waits for `pid` to end. Linux: a pidfd, readable once the process has exited. Elsewhere (and
// on kernels before 5.3) a bounded poll of the process's existence.
void wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    while (::poll(&p, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return;
  }
  if (errno == ESRCH) return;  // gone already
#endif
  const auto until = std::chrono::steady_clock::now() + limit;
  // Signal 0 only tests for existence. EPERM means that the process exists but may not be
  // signalled, so it counts as still running.
  while (::kill(pid, 0) == 0 || errno == EPERM) {
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::optional<std::filesystem::path> relaunch_program(const std::filesystem::path& install_location,
                                                      const std::filesystem::path& executable) {
  const auto relative =
      executable.lexically_normal().lexically_relative(install_location.lexically_normal());
  // For the location /opt/app, /opt/app/bin/x gives bin/x, while /usr/bin/x gives ../../usr/bin/x,
  // whose first part shows that it lies outside.
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return install_location / relative;
}

Result<void> start_relaunched(const std::filesystem::path& program) {
  platform::LaunchCommand command{.program = program.string(), .argv = {program.string()}};
  auto started = platform::start_child(
      command, {std::string(kRelaunchVariable) + "=" + std::to_string(::getpid())});
  if (!started) return std::unexpected(started.error());
  return {};
}

void wait_for_predecessor(std::chrono::milliseconds limit) {
  const char* value = std::getenv(kRelaunchVariable);
  if (!value) return;
  const std::string text = value;
  ::unsetenv(kRelaunchVariable);  // not for the programs this one starts
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole text must be one number: "12x" stops the parse before the end and is ignored.
  if (error != std::errc{} || end != text.data() + text.size() || pid <= 1 || pid == ::getpid()) {
    return;
  }
  wait_for_exit(pid, limit);
}

}  // namespace mirel::app
