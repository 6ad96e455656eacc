// Windows, monitors and the pointer as GDK sees them, in physical pixels: GDK works in logical
// ("application") pixels, which the scale factor of the window or monitor turns into device ones.
#include <utility>
#include <vector>

#include "platform/gtk/internal.hpp"

namespace mirel::platform::gtk {
namespace {

Rect physical(const GdkRectangle& r, double scale) {
  return {{r.x * scale, r.y * scale}, {r.width * scale, r.height * scale}};
}

Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle bounds;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &work);
  const double scale = gdk_monitor_get_scale_factor(monitor);
  Monitor out;
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  out.bounds = physical(bounds, scale);
  out.work_area = physical(work, scale);
  out.scale_factor = scale;
  return out;
}

GtkWindowImpl* gtk_window_of(Window& window) {
  auto* impl = dynamic_cast<GtkWindowImpl*>(&window);
  return impl && impl->native() ? impl : nullptr;
}

constexpr const char* kWindowGone = "the window is gone";

void add_titlebar(GtkWidget* child, gpointer parts) {
  if (!gtk_widget_get_visible(child) ||
      !gtk_style_context_has_class(gtk_widget_get_style_context(child), GTK_STYLE_CLASS_TITLEBAR)) {
    return;
  }
  GtkAllocation a;
  gtk_widget_get_allocation(child, &a);
  static_cast<std::vector<Rect>*>(parts)->push_back(
      {{double(a.x), double(a.y)}, {double(a.width), double(a.height)}});
}

// The outer rectangle in logical pixels. A window that draws its own decorations (the style
// class "csd") has a surface larger than its frame by the shadow; the frame is its content and
// its title bar, which GTK lays out inside that surface.
Rect outer_rect(GtkWidget* widget, GdkWindow* surface) {
  GdkRectangle frame;
  gdk_window_get_frame_extents(surface, &frame);
  const Rect extents{{double(frame.x), double(frame.y)},
                     {double(frame.width), double(frame.height)}};
  if (!gtk_style_context_has_class(gtk_widget_get_style_context(widget), "csd")) return extents;
  std::vector<Rect> parts;
  if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(widget))) {
    GtkAllocation a;
    gtk_widget_get_allocation(content, &a);
    parts.push_back({{double(a.x), double(a.y)}, {double(a.width), double(a.height)}});
  }
  gtk_container_forall(GTK_CONTAINER(widget), add_titlebar, &parts);
  return visible_frame(extents, parts);
}

class GtkDesktop final : public Desktop {
 public:
  Result<WindowGeometry> geometry(Window& window) const override {
    GtkWindowImpl* impl = gtk_window_of(window);
    if (!impl) return fail(kWindowGone);
    GtkWidget* widget = impl->native();
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface) return fail("the window is not realized");
    const double scale = gtk_widget_get_scale_factor(widget);
    const Rect outer = outer_rect(widget, surface);
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(surface, &origin_x, &origin_y);
    auto view = webview_rect(*impl);
    WindowGeometry out;
    out.scale_factor = scale;
    out.outer = {{outer.position.x * scale, outer.position.y * scale},
                 {outer.size.width * scale, outer.size.height * scale}};
    out.inner = physical(
        GdkRectangle{origin_x + view.x, origin_y + view.y, view.width, view.height}, scale);
    return out;
  }

  Result<Size> inner_size(Window& window) const override {
    GtkWindowImpl* impl = gtk_window_of(window);
    if (!impl) return fail(kWindowGone);
    const Rect rect = physical(webview_rect(*impl), gtk_widget_get_scale_factor(impl->native()));
    return rect.size;
  }

  Result<double> scale_factor(Window& window) const override {
    GtkWindowImpl* impl = gtk_window_of(window);
    if (!impl) return fail(kWindowGone);
    return static_cast<double>(gtk_widget_get_scale_factor(impl->native()));
  }

  WindowStates states(Window& window) const override {
    WindowStates out;
    GtkWindowImpl* impl = gtk_window_of(window);
    if (!impl) {
      out.visible = false;
      return out;
    }
    GtkWidget* widget = impl->native();
    auto* native = GTK_WINDOW(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState(0);
    const WindowSpec& spec = impl->spec();
    // GTK has no getter for "keep above": a window manager reports it as a state; without one
    // the window is what it asked to be.
    out.always_on_top = spec.always_on_top || (state & GDK_WINDOW_STATE_ABOVE) != 0;
    out.closable = gtk_window_get_deletable(native);
    out.decorated = gtk_window_get_decorated(native);
    out.enabled = gtk_widget_is_sensitive(widget);
    out.focused = gtk_window_is_active(native);
    out.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    out.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    out.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    out.resizable = gtk_window_get_resizable(native);
    // X11 window managers offer no maximize for a window of fixed size, and GTK has no hint for
    // "not minimizable": these two are the window's own settings.
    out.maximizable = out.resizable && spec.maximizable;
    out.minimizable = spec.minimizable;
    out.visible = gtk_widget_get_visible(widget);
    return out;
  }

  Theme theme(Window&) const override { return current_theme(); }

  Result<std::optional<Monitor>> current_monitor(Window& window) const override {
    GtkWindowImpl* impl = gtk_window_of(window);
    if (!impl) return fail(kWindowGone);
    GdkDisplay* display = gtk_widget_get_display(impl->native());
    GdkWindow* surface = gtk_widget_get_window(impl->native());
    if (!display || !surface) return std::optional<Monitor>{};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>(to_monitor(monitor));
  }

  Result<std::optional<Monitor>> primary_monitor() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("failed to get monitor");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without a designated primary output: the first one is the primary.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>(to_monitor(monitor));
  }

  Result<std::vector<Monitor>> monitors() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("failed to get monitor");
    std::vector<Monitor> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
        out.push_back(to_monitor(monitor));
      }
    }
    return out;
  }

  Result<Position> cursor_position(double scale_factor) const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("failed to get cursor position");
    // Logical coordinates with the fraction kept: at scale 2, device pixel 321 is 160.5.
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    return Position{x * scale_factor, y * scale_factor};
  }

  Result<Rect> webview_bounds(Window& window) const override {
    GtkWindowImpl* impl = gtk_window_of(window);
    if (!impl) return fail(kWindowGone);
    return physical(webview_rect(*impl), gtk_widget_get_scale_factor(impl->native()));
  }

 private:
  // The web view's rectangle in the window's coordinates (logical). Before the first layout the
  // view has no allocation: then it is the size the window was made with, below the menu bar.
  static GdkRectangle webview_rect(GtkWindowImpl& impl) {
    auto& webview = static_cast<GtkWebViewImpl&>(impl.webview());
    GtkWidget* view = GTK_WIDGET(webview.native());
    GtkAllocation at;
    gtk_widget_get_allocation(view, &at);
    int x = 0;
    int y = 0;
    if (!gtk_widget_get_realized(view) ||
        !gtk_widget_translate_coordinates(view, impl.native(), 0, 0, &x, &y)) {
      const Size size = impl.inner_size();
      return {0, 0, static_cast<int>(size.width), static_cast<int>(size.height)};
    }
    return {x, y, at.width, at.height};
  }
};

}  // namespace

Desktop* GtkApp::desktop() {
  static GtkDesktop desktop;
  return &desktop;
}

}  // namespace mirel::platform::gtk
