#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/call.hpp"
#include "bridge/pages.hpp"
#include "events/listeners.hpp"

namespace mirel::events {

// The scripts the shell evaluates in the bridge's world of a page; the bridge's sender hands
// them to the page's listener store and dispatch function.
std::string registration_script(std::string_view event, EventId id, const ListenTarget& target,
                                bridge::CallbackId handler);
std::string delivery_script(std::string_view event, std::string_view payload_json,
                            const std::vector<EventId>& ids);

// Emits events to the listeners of pages (by script, in the bridge's world of the document that
// registered them) and to the shell's own listeners. Any thread.
class Events {
 public:
  explicit Events(bridge::Pages& pages) : pages_(pages) {}

  ListenerTable& listeners() { return listeners_; }
  bridge::Pages& pages() { return pages_; }

  // To every listener of the event, whatever its target.
  Result<void> emit(std::string_view event, const nlohmann::json& payload);
  // To the listeners whose target matches `target` (kind Any: the same as emit).
  Result<void> emit_to(const ListenTarget& target, std::string_view event,
                       const nlohmann::json& payload);
  // A window's own events: listeners of kind Any, Window or WebviewWindow with its label.
  Result<void> emit_window_event(std::string_view window, std::string_view event,
                                 const nlohmann::json& payload);

  // Whether a page asked to decide the window's closing itself: a "bridge://close-requested"
  // listener of kind Window or WebviewWindow with the window's label.
  bool close_is_handled_by_page(std::string_view window) const;

  // The shell's own listeners.
  EventId listen(std::string event, NativeHandler handler) {
    return listeners_.listen_native(std::move(event), std::move(handler));
  }
  void unlisten(EventId id) { listeners_.unlisten_native(id); }

  // A web view that committed a new document, or is gone, drops its pages' listeners.
  void documents_gone(const std::string& webview) { listeners_.drop(webview); }

 private:
  Result<void> deliver(std::string_view event, const nlohmann::json& payload,
                       const std::function<bool(const ListenTarget&)>& wanted);

  bridge::Pages& pages_;
  ListenerTable listeners_;
};

inline constexpr std::string_view kCloseRequested = "bridge://close-requested";

}  // namespace mirel::events
