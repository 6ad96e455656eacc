/*
 * Copies one window's configuration into the specs for the native window and its web view. The
 * address is resolved first, so a malformed one fails before anything is filled in.
 */
#include "window/mapping.hpp"

#include "assets/assets.hpp"

namespace mirel::window {

Result<WindowSpecs> make_specs(const config::WindowConfig& c, const std::string& data_store) {
  auto address = config::window_address(c.url);
  if (!address) return std::unexpected(address.error());

  WindowSpecs out;
  platform::WindowSpec& w = out.window;
  w.label = c.label;
  w.title = c.title;
  w.size = {c.width, c.height};
  // One bound is enough to set a minimum; the other becomes 0. A min_width of 400 alone gives 400
  // by 0.
  if (c.min_width || c.min_height)
    w.min_size = platform::Size{c.min_width.value_or(0), c.min_height.value_or(0)};
  if (c.max_width || c.max_height) {
    // An absent bound is no bound.
    w.max_size = platform::Size{c.max_width.value_or(1e6), c.max_height.value_or(1e6)};
  }
  // A position needs both coordinates; a lone x or y is ignored.
  if (c.x && c.y) w.position = platform::Position{*c.x, *c.y};
  w.center = c.center;
  w.resizable = c.resizable;
  w.maximizable = c.maximizable;
  w.minimizable = c.minimizable;
  w.closable = c.closable;
  w.decorations = c.decorations;
  w.visible = c.visible;
  w.focus = c.focus;
  w.fullscreen = c.fullscreen;
  w.maximized = c.maximized;
  w.always_on_top = c.always_on_top;
  if (c.theme) {
    w.theme = *c.theme == config::Theme::Dark ? platform::Theme::Dark : platform::Theme::Light;
  }

  platform::WebViewSpec& v = out.webview;
  // Both specs carry the same label, and window_label ties the web view to its window.
  v.label = c.label;
  v.window_label = c.label;
  v.url = address->address;
  v.window_origin = assets::window_origin(v.url);
  v.user_agent = c.user_agent;
  v.data_store = data_store;
  v.zoom_hotkeys = c.zoom_hotkeys_enabled;
  // The inspector stays off unless the configuration turns it on.
  v.devtools = c.devtools.value_or(false);
  v.drag_drop = c.drag_drop_enabled;
  return out;
}

}  // namespace mirel::window
