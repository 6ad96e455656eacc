// Self-update: the `updater` plug-in and its settings.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bridge/plugin.hpp"
#include "net/url.hpp"

namespace mirel::update {

inline constexpr std::string_view kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct UpdaterSettings {
  std::vector<net::Url> endpoints;  // tried in order
  std::string pubkey;               // base64 of a minisign public key file
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::optional<nlohmann::json> windows;  // another system's installer settings; kept, unused
};

// Reads the `updater` block. Unknown keys are ignored; each boolean also answers to its kebab-case
// alias. Fails on a missing block or "pubkey", a value of the wrong type, an endpoint that is not
// an absolute URL, and (unless insecure transport is allowed) an endpoint that is not https.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::json* block);

class UpdaterPlugin final : public bridge::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  Result<void> initialize(const nlohmann::json* settings) override;
  bool handle(bridge::Invocation&) override { return false; }

  const UpdaterSettings& settings() const { return settings_; }  // fixed after initialize

 private:
  UpdaterSettings settings_;
};

}  // namespace mirel::update
