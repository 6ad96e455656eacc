// Self-update: the `updater` plug-in and its settings.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bridge/plugin.hpp"
#include "net/url.hpp"
#include "platform/privileged.hpp"
#include "update/error.hpp"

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

// What the commands need from the running application, handed over once it is built.
struct UpdaterRuntime {
  std::string identifier;  // MIREL_IDENTIFIER: what an update's bundle marker must name
  std::string current_version;
  // Runs a task on the main thread (the installation's privileged step may need it).
  std::function<void(std::function<void()>)> run_on_main_thread;
  // Replaces the installed folder when the user may not write beside it; null: that case fails.
  std::shared_ptr<platform::PrivilegedRunner> privileged;
  // The folder an update replaces, decided once at start-up (update::running_install_location).
  UpdateResult<std::filesystem::path> install_location =
      std::unexpected(errors::install_location_unknown());
  std::string test_ca_file;  // tests only: the CA that signed a local update server
};

// "plugin:updater|check", "download", "install" and "download_and_install". Each runs on a
// thread of its own: they wait on the network and the installation, never on the main thread.
class UpdaterPlugin final : public bridge::Plugin {
 public:
  UpdaterPlugin();
  ~UpdaterPlugin() override;

  std::string_view name() const override { return "updater"; }
  Result<void> initialize(const nlohmann::json* settings) override;
  void on_run_event(const bridge::RunEvent& event) override;
  bool handle(bridge::Invocation& call) override;  // main thread

  // main thread, before the first call.
  void attach(UpdaterRuntime runtime) { runtime_ = std::move(runtime); }

  const UpdaterSettings& settings() const { return settings_; }  // fixed after initialize

 private:
  struct Gate;   // closed once the application exits: late answers and messages are dropped
  struct Tasks;  // the running commands: asked to stop and waited for when the plug-in goes

  void check(bridge::Invocation& call);
  void download(bridge::Invocation& call, bool then_install);
  void install(bridge::Invocation& call);

  UpdaterSettings settings_;
  UpdaterRuntime runtime_;
  std::shared_ptr<Gate> gate_;
  std::unique_ptr<Tasks> tasks_;
};

}  // namespace mirel::update
