// The window events that need more than a signal of the window's own: its scale factor (a
// property) and the desktop's light or dark appearance (GTK settings shared by every window).
#include <cstring>

#include "platform/gtk/internal.hpp"

namespace mirel::platform::gtk {
namespace {

constexpr const char* kImplKey = "mirel-window-events";

GtkWindowImpl* impl_of(gpointer widget) {
  return static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(widget), kImplKey));
}

void on_scale(GObject* widget, GParamSpec*, gpointer) {
  GtkWindowImpl* window = impl_of(widget);
  if (!window) return;
  window->emit(WindowEvent{.kind = WindowEventKind::ScaleChanged, .size = window->inner_size()});
}

// Settings notify on every change of the property, even to the same appearance.
void on_theme(GObject*, GParamSpec*, gpointer widget) {
  GtkWindowImpl* window = impl_of(widget);
  if (!window) return;
  const Theme theme = current_theme();
  auto* last = static_cast<int*>(g_object_get_data(G_OBJECT(widget), "mirel-theme"));
  if (last && *last == static_cast<int>(theme)) return;
  g_object_set_data_full(G_OBJECT(widget), "mirel-theme", new int(static_cast<int>(theme)),
                         [](gpointer p) { delete static_cast<int*>(p); });
  window->emit(WindowEvent{.kind = WindowEventKind::ThemeChanged, .theme = theme});
}

// The window object is deleted by the first "destroy" handler; from then on, signals that still
// reach the widget find no window.
void on_destroy(GtkWidget* widget, gpointer) {
  g_object_set_data(G_OBJECT(widget), kImplKey, nullptr);
}

}  // namespace

Theme current_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const bool dark_name =
      name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, ":dark"));
  g_free(name);
  return prefer_dark || dark_name ? Theme::Dark : Theme::Light;
}

void GtkWindowImpl::emit(WindowEvent event) const {
  if (!spec_.on_event) return;
  event.scale_factor = window_ ? gtk_widget_get_scale_factor(window_) : 1;
  spec_.on_event(event);
}

void GtkWindowImpl::set_inner_size(Size size) {
  gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(size.width),
                    static_cast<int>(size.height));
}

void GtkWindowImpl::set_position(Position position) {
  gtk_window_move(GTK_WINDOW(window_), static_cast<int>(position.x), static_cast<int>(position.y));
}

void connect_window_events(GtkWindowImpl& window) {
  GtkWidget* widget = window.native();
  g_object_set_data(G_OBJECT(widget), kImplKey, &window);
  g_object_set_data_full(G_OBJECT(widget), "mirel-theme",
                         new int(static_cast<int>(current_theme())),
                         [](gpointer p) { delete static_cast<int*>(p); });
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale), nullptr);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), nullptr);
  GtkSettings* settings = gtk_settings_get_default();
  // Disconnected by GLib when the widget is finalized.
  g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme",
                          G_CALLBACK(on_theme), widget, GConnectFlags(0));
  g_signal_connect_object(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), widget,
                          GConnectFlags(0));
}

}  // namespace mirel::platform::gtk
