// The path command family: text operations on paths and the base directories of the machine.
#pragma once

#include <string_view>

#include "bridge/plugin.hpp"
#include "commands/path.hpp"

namespace mirel::commands {

// The machine's directory environment, read now: variables, home, user-dirs.dirs, the
// executable's folder. any thread
DirectoryEnvironment machine_directories(std::string identifier);

class PathPlugin final : public bridge::Plugin {
 public:
  explicit PathPlugin(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string_view name() const override { return "path"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  std::optional<platform::UserScript> page_script() const override;
  bool handle(bridge::Invocation& call) override;  // any thread

 private:
  std::string identifier_;
};

}  // namespace mirel::commands
