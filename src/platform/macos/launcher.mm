// The macOS launcher: /usr/bin/open with the argument vector the neutral code builds, started
// through the shell's one spawn routine.
#include <memory>

#include "platform/macos/backend.hpp"
#include "platform/spawn.hpp"

namespace mirel::platform::macos {
namespace {

class MacLauncher final : public Launcher {
 public:
  Result<LaunchCommand> open_command(const std::string& target,
                                     const std::optional<std::string>& application) const override {
    return macos_open_command(target, application);
  }

  // The one spawn routine of every child: no descriptor of ours, default signals, empty mask.
  Result<ExitStatus> run(const LaunchCommand& command) const override {
    auto child = run_child(command);
    if (!child) return std::unexpected(child.error());
    return child->status;
  }
};

}  // namespace

std::shared_ptr<const Launcher> make_launcher() {
  return std::make_shared<MacLauncher>();
}

}  // namespace mirel::platform::macos
