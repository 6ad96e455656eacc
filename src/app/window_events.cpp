/*
 * Bridges the native callbacks of a window and its web view to the events that pages listen for.
 * Wiring fills in callbacks on the two specs, so it has to happen before they are used for
 * creation; announcing afterwards emits the creation events. Window events and drags share one
 * mapper, so a drag is converted with the scale that mapper holds.
 */
#include "app/window_events.hpp"

#include <memory>

#include "app/bridge_state.hpp"
#include "events/window_events.hpp"

namespace mirel::app {

void wire_window_events(AppContext& app, platform::WindowSpec& window,
                        platform::WebViewSpec& webview) {
  BridgeState& state = *app.bridge;
  events::Events* events = state.events.get();
  bridge::Hub* hub = state.hub.get();
  // Both callbacks co-own the mapper, but they hold plain pointers to the hub and events, so the
  // bridge state must outlive them.
  auto mapper = std::make_shared<events::WindowEventMapper>();
  const std::string window_label = window.label;
  const std::string webview_label = webview.label;

  window.on_event = [events, hub, mapper, window_label, webview_label,
                     previous = std::move(window.on_event)](const platform::WindowEvent& event) {
    if (previous) previous(event);
    if (auto shell_event = mapper->map(event)) {
      // A web view that is gone meanwhile misses the event; nothing else to do about it.
      (void)events->emit_window_event(window_label, shell_event->name, shell_event->payload);
    }
    // Bridge state is released only after the destroyed event above has been emitted.
    if (event.kind == platform::WindowEventKind::Destroyed) {
      hub->webview_destroyed(webview_label);
      hub->window_destroyed(window_label);
      events->documents_gone(webview_label);
    }
  };
  window.keep_open_on_close = [events, window_label] {
    return events->close_is_handled_by_page(window_label);
  };
  // Drags over a web view that fills its window carry the window's label, as any label.
  webview.on_drag_drop = [events, mapper, window_label](const platform::DragDropEvent& event) {
    const auto shell_event = events::map_drag_event(event, mapper->scale());
    (void)events->emit_to({events::ListenTarget::Kind::AnyLabel, window_label}, shell_event.name,
                          shell_event.payload);
  };
}

void announce_window(AppContext& app, const std::string& window, const std::string& webview) {
  events::Events& events = *app.bridge->events;
  for (const auto& created :
       {events::created_event(false, window), events::created_event(true, webview)}) {
    (void)events.emit(created.name, created.payload);
  }
}

}  // namespace mirel::app
