// Events: named messages with a JSON payload that the shell delivers to listeners in pages and to
// its own native listeners. Platform-neutral; the window events come in from the platform layer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mirel::events {

// Whose events a listener wants, or whom an emission is addressed to.
struct ListenTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // AnyLabel, Window, Webview, WebviewWindow

  static ListenTarget any() { return {}; }
  friend bool operator==(const ListenTarget&, const ListenTarget&) = default;
};

// Reads `{ "kind": ..., "label": ... }`; the error is the reader's message.
Result<ListenTarget> read_target(const nlohmann::json& value);
nlohmann::json to_json(const ListenTarget& target);

// Whether a listener registered with `record` receives an emission addressed to `emission`.
bool matches(const ListenTarget& record, const ListenTarget& emission);

// Whether a listener receives the window events (size, position, focus, close, theme, scale) of
// the window `window`: kind Any, or Window / WebviewWindow with that label.
bool wants_window_event(const ListenTarget& record, std::string_view window);

// "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`." Letters and
// digits of any script count as alphanumeric; the empty name is valid.
bool valid_event_name(std::string_view name);
inline constexpr std::string_view kEventNameText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace mirel::events
