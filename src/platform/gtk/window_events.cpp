// The window events that need more than a signal of the window's own: its scale factor (a
// property) and the desktop's light or dark appearance (GTK settings shared by every window).
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/gtk/internal.hpp"
#include "platform/theme_rules.hpp"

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

// What GTK draws decides: the background the chosen theme gives a window, and where a theme
// leaves it transparent, the rule by which GTK chose that theme. (GTK 3 itself follows neither
// the desktop's colour-scheme setting nor the settings portal; an application that did would be
// dark on a light window.)
Theme current_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_widget_path_iter_add_class(path, 0, GTK_STYLE_CLASS_BACKGROUND);
  GtkStyleContext* style = gtk_style_context_new();
  gtk_style_context_set_path(style, path);
  gtk_style_context_set_screen(style, gdk_screen_get_default());
  gtk_style_context_add_class(style, GTK_STYLE_CLASS_BACKGROUND);
  GdkRGBA* background = nullptr;
  gtk_style_context_get(style, GTK_STATE_FLAG_NORMAL, GTK_STYLE_PROPERTY_BACKGROUND_COLOR,
                        &background, nullptr);
  std::optional<Theme> drawn;
  if (background) {
    drawn = theme_of_background(background->red, background->green, background->blue,
                                background->alpha);
    gdk_rgba_free(background);
  }
  g_object_unref(style);
  gtk_widget_path_unref(path);
  const char* variable = g_getenv("GTK_THEME");
  const Theme by_name = theme_by_name(
      {.gtk_theme_variable = variable ? std::optional<std::string_view>(variable) : std::nullopt,
       .theme_name = name ? name : "",
       .prefer_dark = prefer_dark != FALSE});
  g_free(name);
  return drawn.value_or(by_name);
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
