#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "bridge/plugin.hpp"
#include "platform/webview.hpp"

namespace mirel::bridge {

struct PageScriptSettings {
  std::string invoke_key;
  std::string os_name;  // "linux" on the GTK backend, "macos" on macOS
  bool freeze_prototype = false;
};

// The bridge's page scripts, filled once per process and reused for every web view.
// Thread-safety: immutable after make(); any thread.
// A plug-in's page script as installed: wrapped in a function of its own.
platform::UserScript wrap_plugin_script(platform::UserScript script);

class PageScripts {
 public:
  static Result<PageScripts> make(const PageScriptSettings& settings,
                                  const std::vector<const Plugin*>& plugins);

  // The document-start scripts of one web view, in installation order: base, the page's half of
  // sending, the sender (in the bridge's isolated world, holding the invoke key), metadata,
  // main, then each plug-in's script wrapped in a function. They follow the web-view layer's own
  // scripts that define `window.ipc` in both worlds, which the platform backend installs.
  Result<std::vector<platform::UserScript>> for_webview(std::string_view window_label,
                                                        std::string_view webview_label) const;

  const std::string& sending_script() const { return send_; }
  const std::string& sender_script() const { return sender_; }
  const std::string& main_script() const { return main_; }

 private:
  std::string send_;
  std::string sender_;
  std::string main_;
  std::vector<platform::UserScript> plugin_scripts_;
};

}  // namespace mirel::bridge
