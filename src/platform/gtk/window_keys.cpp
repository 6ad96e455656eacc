// Key presses reach the page before the menu, as in a browser. GTK's own order is the other way
// round (a window's accelerators, then the focused widget), which would keep Ctrl+Z, Ctrl+A,
// Ctrl+C/V/X and Ctrl+W from a notes editor's own handlers.
//
// WebKitGTK answers a key press asynchronously: its web view takes the press, hands it to the web
// process and, when the page did not handle it (no preventDefault, no editing action), dispatches
// a copy of the same event again, which then passes through the web view to its parents. So the
// first time a press arrives here it goes straight to the web view; when the copy comes back,
// the menu's accelerators and mnemonics get their turn, then the window's own key bindings. The
// zoom keys (when the web view has them) come before the menu, and only for presses the page
// left alone.
#include "platform/gtk/internal.hpp"

namespace mirel::platform::gtk {
namespace {

// Presses the page handled never come back; only the latest few can still be on their way.
constexpr std::size_t kMaxSentKeys = 32;

}  // namespace

bool GtkWindowImpl::zoom_key(GdkEventKey* event) {
  if (!webview_ || !webview_->spec().zoom_hotkeys) return false;
  const auto state = static_cast<GdkModifierType>(event->state);
  constexpr guint kOthers = GDK_MOD1_MASK | GDK_MOD3_MASK | GDK_MOD4_MASK | GDK_MOD5_MASK |
                            GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
  ZoomPress press{.keyval = event->keyval,
                  .control = (state & GDK_CONTROL_MASK) != 0,
                  .shift = (state & GDK_SHIFT_MASK) != 0,
                  .others = (state & kOthers) != 0};
  if (press.shift) {
    // Whether the same key without Shift gives another symbol: then Shift made the character.
    guint unshifted = 0;
    if (gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()),
                                            event->hardware_keycode,
                                            static_cast<GdkModifierType>(state & ~GDK_SHIFT_MASK),
                                            event->group, &unshifted, nullptr, nullptr, nullptr)) {
      press.shift_gives_character = unshifted != event->keyval;
    }
  }
  const ZoomKey key = zoom_chord(press);
  if (key == ZoomKey::None) return false;
  webview_->zoom(key);
  return true;
}

gboolean GtkWindowImpl::key_press(GdkEventKey* event) {
  if (!window_ || !webview_) return FALSE;
  GtkWidget* view = GTK_WIDGET(webview_->native());
  // With the focus elsewhere (nothing in this window takes it today) GTK's order stands.
  if (gtk_window_get_focus(GTK_WINDOW(window_)) != view) return FALSE;

  auto* window = GTK_WINDOW(window_);
  // No page to hand the press to: the web view would take it and never give it back.
  if (webview_->process_ended()) {
    sent_keys_.clear();
    if (gtk_window_activate_key(window, event)) return TRUE;
    gtk_bindings_activate_event(G_OBJECT(window_), event);
    return TRUE;
  }
  for (auto it = sent_keys_.begin(); it != sent_keys_.end(); ++it) {
    if (it->time == event->time && it->keycode == event->hardware_keycode &&
        it->keyval == event->keyval && it->state == event->state) {
      sent_keys_.erase(it);
      // The page left it alone. The web view must see the copy first: it expects it, and passes
      // it on to its own key bindings.
      if (gtk_window_propagate_key_event(window, event)) return TRUE;
      if (zoom_key(event)) return TRUE;
      if (gtk_window_activate_key(window, event)) return TRUE;
      gtk_bindings_activate_event(G_OBJECT(window_), event);
      // Handled either way: GTK's default would offer the press to the web view once more.
      return TRUE;
    }
  }
  sent_keys_.push_back({event->time, event->hardware_keycode, event->keyval, event->state});
  if (sent_keys_.size() > kMaxSentKeys) sent_keys_.pop_front();
  if (gtk_window_propagate_key_event(window, event)) return TRUE;  // on its way to the page
  // The web view did not take it: no copy will come back.
  sent_keys_.pop_back();
  if (zoom_key(event)) return TRUE;
  if (gtk_window_activate_key(window, event)) return TRUE;
  gtk_bindings_activate_event(G_OBJECT(window_), event);
  return TRUE;
}

}  // namespace mirel::platform::gtk
