// The window and web-view command families: what a page may ask about its window, its web view,
// the monitors and the pointer. Answers come from the platform's Desktop, on the main thread.
#pragma once

#include <string_view>

#include "bridge/plugin.hpp"
#include "platform/application.hpp"

namespace mirel::commands {

// "plugin:window|…". Every command but get_all_windows takes an optional "label"; absent or null
// is the calling window, an unknown label fails with "window not found".
class WindowPlugin final : public bridge::Plugin {
 public:
  explicit WindowPlugin(platform::Application& app) : app_(app) {}
  std::string_view name() const override { return "window"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(bridge::Invocation& call) override;  // main thread

 private:
  platform::Application& app_;
};

// "plugin:webview|…": get_all_webviews, webview_position and webview_size ("label" as above,
// "webview not found" for an unknown one).
class WebviewPlugin final : public bridge::Plugin {
 public:
  explicit WebviewPlugin(platform::Application& app) : app_(app) {}
  std::string_view name() const override { return "webview"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(bridge::Invocation& call) override;  // main thread

 private:
  platform::Application& app_;
};

}  // namespace mirel::commands
