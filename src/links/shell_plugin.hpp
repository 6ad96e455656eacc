// External links: the `shell` plug-in with its open scope (which targets `open` may hand to the
// system launcher) and its settings.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "bridge/plugin.hpp"
#include "links/regex.hpp"

namespace mirel::links {

inline constexpr std::string_view kDefaultOpenPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// No pattern: every `open` is refused.
struct OpenScope {
  std::optional<Regex> pattern;
};

// Reads the plug-in's block ("open": absent, null or true → the default pattern; false → none;
// a text S → "^" + S + "$"). Fails with the reader's message for any other form, and with
// "invalid regex {pattern}: {error}" for a pattern that does not compile.
Result<OpenScope> parse_open_scope(const nlohmann::json* settings);

class ShellPlugin final : public bridge::Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  Result<void> initialize(const nlohmann::json* settings) override;
  bool handle(bridge::Invocation&) override { return false; }

  const OpenScope& open_scope() const { return scope_; }  // fixed after initialize

 private:
  OpenScope scope_;
};

}  // namespace mirel::links
