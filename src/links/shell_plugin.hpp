// External links: the `shell` plug-in with its open scope (which targets `open` may hand to the
// system launcher), its settings and its link-click page script.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.hpp"
#include "bridge/plugin.hpp"
#include "links/open.hpp"
#include "platform/launcher.hpp"

namespace mirel::links {

inline constexpr std::string_view kDefaultOpenPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Reads the plug-in's block ("open": absent, null or true → the default pattern; false → none;
// a text S → "^" + S + "$"). Fails with the reader's message for any other form, and with
// "invalid regex {pattern}: {error}" for a pattern that does not compile.
Result<OpenScope> parse_open_scope(const nlohmann::json* settings);

class ShellPlugin final : public bridge::Plugin {
 public:
  // Without a launcher every `open` that passes its checks fails with "no system launcher".
  explicit ShellPlugin(std::shared_ptr<const platform::Launcher> launcher = nullptr);

  std::string_view name() const override { return "shell"; }
  Result<void> initialize(const nlohmann::json* settings) override;
  std::optional<platform::UserScript> page_script() const override;
  void on_run_event(const bridge::RunEvent& event) override;
  // `open` answers from a thread of its own once the launcher has exited, so that neither the
  // main thread nor the worker pool waits for it; each call runs its own launcher.
  bool handle(bridge::Invocation& call) override;

  const OpenScope& open_scope() const { return scope_; }  // fixed after initialize

 private:
  struct Gate;  // closed once the application exits: late answers are dropped

  OpenScope scope_;
  std::shared_ptr<const platform::Launcher> launcher_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace mirel::links
