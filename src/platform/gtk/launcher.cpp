// The Linux launcher: xdg-open (or a named program) started by the shell's spawn routine
// (posix_spawn, which on glibc neither forks the shell's memory nor runs anything of ours in the
// child between fork and exec).
#include <memory>

#include "platform/gtk/backend.hpp"
#include "platform/spawn.hpp"

namespace mirel::platform::gtk {
namespace {

class LinuxLauncher final : public Launcher {
 public:
  Result<LaunchCommand> open_command(const std::string& target,
                                     const std::optional<std::string>& application) const override {
    return linux_open_command(target, application);
  }

  Result<ExitStatus> run(const LaunchCommand& command) const override {
    auto child = run_child(command);
    if (!child) return std::unexpected(child.error());
    return child->status;
  }
};

}  // namespace

std::shared_ptr<const Launcher> make_launcher() {
  return std::make_shared<LinuxLauncher>();
}

}  // namespace mirel::platform::gtk
