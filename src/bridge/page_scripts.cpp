/*
 * Builds the scripts that a web view runs to talk to the bridge. PageScripts::make fills the
 * templates that are the same for every web view and wraps the plug-in scripts; for_webview then
 * fills just the metadata template with the two labels and lines it up with copies of the stored
 * pieces. A template that cannot be filled ends either step with its error.
 */
#include "bridge/page_scripts.hpp"

#include "bridge/js_sources.hpp"
#include "bridge/script_text.hpp"

namespace mirel::bridge {

platform::UserScript wrap_plugin_script(platform::UserScript script) {
  // The function scope keeps the script's own var and function declarations from becoming globals
  // of the page.
  script.source = "(function () { " + script.source + " })();";
  return script;
}

Result<PageScripts> PageScripts::make(const PageScriptSettings& settings,
                                      const std::vector<const Plugin*>& plugins) {
  PageScripts scripts;

  TemplateValues send_values;
  send_values.raw = {{"channel", std::string(js::channel)},
                     {"process_ipc_message_fn", std::string(js::encode_payload)}};
  auto send = fill_template(js::send, send_values);
  if (!send) return std::unexpected(send.error());
  scripts.send_ = std::move(*send);

  TemplateValues sender_values;
  sender_values.json = {{"invoke_key", settings.invoke_key}, {"os_name", settings.os_name}};
  sender_values.raw = {{"channel", std::string(js::channel)}};
  auto sender = fill_template(js::sender, sender_values);
  if (!sender) return std::unexpected(sender.error());
  scripts.sender_ = std::move(*sender);

  // Filled before main, whose template takes the finished text as one of its values.
  TemplateValues pattern_values;
  pattern_values.json = {{"pattern", nlohmann::json{{"pattern", "brownfield"}}}};
  auto pattern = fill_template(js::pattern, pattern_values);
  if (!pattern) return std::unexpected(pattern.error());

  TemplateValues main_values;
  // With freezing off the entry is still supplied, as empty text, so main is filled from the same
  // set of names either way.
  main_values.raw = {{"freeze_prototype", settings.freeze_prototype ? std::string(js::freeze) : ""},
                     {"pattern_script", std::move(*pattern)},
                     {"ipc_script", std::string(js::ipc)},
                     {"core_script", std::string(js::core)},
                     {"event_init_script", std::string(js::event_init)}};
  auto main = fill_template(js::main, main_values);
  if (!main) return std::unexpected(main.error());
  scripts.main_ = std::move(*main);

  for (const Plugin* plugin : plugins) {
    if (auto script = plugin->page_script()) {
      scripts.plugin_scripts_.push_back(wrap_plugin_script(std::move(*script)));
    }
  }
  return scripts;
}

Result<std::vector<platform::UserScript>> PageScripts::for_webview(
    std::string_view window_label, std::string_view webview_label) const {
  TemplateValues metadata_values;
  metadata_values.json = {{"window_label", std::string(window_label)},
                          {"webview_label", std::string(webview_label)}};
  auto metadata = fill_template(js::metadata, metadata_values);
  if (!metadata) return std::unexpected(metadata.error());

  std::vector<platform::UserScript> out;
  // Five fixed scripts are pushed below; with three plug-in scripts that makes eight, and the
  // vector need not grow.
  out.reserve(5 + plugin_scripts_.size());
  out.push_back({std::string(js::base), true});
  out.push_back({send_, true});
  // Of the templates filled here this alone receives the invoke key, so it goes into the bridge's
  // world and not the page's.
  out.push_back({sender_, true, platform::kIpcScriptWorld});
  out.push_back({std::move(*metadata), true});
  out.push_back({main_, true});
  // Copied, not moved: the stored scripts have to serve the next web view too.
  out.insert(out.end(), plugin_scripts_.begin(), plugin_scripts_.end());
  return out;
}

}  // namespace mirel::bridge
