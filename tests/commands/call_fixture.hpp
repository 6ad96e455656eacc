// Calls one command of a plug-in as the dispatcher would, from the web view "main" of the window
// "main", and keeps its answer.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "bridge/hub.hpp"
#include "bridge/invocation.hpp"

namespace mirel::commands::testing {

struct Outcome {
  std::optional<bridge::CallAnswer> answer;
  bool taken = false;

  // The JSON text of a success, "bytes:{n}" for a bytes success, "error: {text}" for a failure,
  // "<not taken>" or "<no answer>".
  std::string text() const {
    if (!taken) return "<not taken>";
    if (!answer) return "<no answer>";
    if (const auto* json = std::get_if<bridge::CallAnswer::Json>(&answer->value)) return json->text;
    if (const auto* bytes = std::get_if<bridge::Bytes>(&answer->value)) {
      return "bytes:" + std::to_string(bytes->data.size());
    }
    const auto& value = std::get<bridge::CallAnswer::Failure>(answer->value).value;
    return "error: " + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  nlohmann::json json() const { return nlohmann::json::parse(text(), nullptr, false); }
  std::string bytes() const { return std::get<bridge::Bytes>(answer->value).data; }
};

inline Outcome call(bridge::Plugin& plugin, const std::string& command, bridge::CallBody body,
                    bridge::Hub* hub = nullptr,
                    bridge::CallSite site = {.webview_label = "main", .window_label = "main"}) {
  Outcome out;
  bridge::Invocation invocation(
      {.command = "plugin:" + std::string(plugin.name()) + "|" + command,
       .caller_url = *net::Url::parse("bridge://localhost"),
       .body = std::move(body)},
      command, std::move(site), {}, nullptr,
      [&](bridge::CallAnswer a) { out.answer = std::move(a); }, hub);
  out.taken = plugin.handle(invocation);
  return out;
}

}  // namespace mirel::commands::testing
