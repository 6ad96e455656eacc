// The app command family: the application's identity as the configuration gives it, the bridge's
// version and the package kind.
#pragma once

#include <string_view>

#include "bridge/plugin.hpp"
#include "config/config.hpp"

namespace mirel::commands {

// The version of the bridge's wire protocol and page scripts.
inline constexpr std::string_view kBridgeVersion = "2.11.5";

// "plugin:app|…": version, name, bridge_version, identifier, bundle_type,
// supports_multiple_windows. Listener registration is not offered.
class AppPlugin final : public bridge::Plugin {
 public:
  explicit AppPlugin(config::Identity identity) : identity_(std::move(identity)) {}
  std::string_view name() const override { return "app"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(bridge::Invocation& call) override;  // any thread

 private:
  config::Identity identity_;
};

}  // namespace mirel::commands
