#include <memory>
#include <utility>

#include "platform/gtk/internal.hpp"

namespace mirel::platform::gtk {
namespace {

void on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  // The GTK window is going: the impl must not touch it again, even when it outlives it (a window
  // whose web view could not be made is never registered).
  window->native_destroyed();
  // Deletes `window` when it was registered; nothing may touch it afterwards.
  window->app().window_destroyed(window);
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  return static_cast<GtkWindowImpl*>(self)->key_press(event);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  // Asked first: a page that decides the closing itself still hears of the request.
  const bool keep_open = window->keep_open_on_close();
  window->emit(WindowEvent{.kind = WindowEventKind::CloseRequested});
  return keep_open ? TRUE : FALSE;  // FALSE lets GTK destroy the window
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  window->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// The size a page sees is its web view's (see on_view_allocate); the toplevel's includes the menu
// bar.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  window->emit(
      WindowEvent{.kind = WindowEventKind::Moved,
                  .position = {static_cast<double>(event->x), static_cast<double>(event->y)}});
  return FALSE;
}

// The inner size, as `inner_size()` and the scale change report it: the web view's content.
void on_view_allocate(GtkWidget*, GdkRectangle* at, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->emit(
      WindowEvent{.kind = WindowEventKind::Resized,
                  .size = {static_cast<double>(at->width), static_cast<double>(at->height)}});
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->emit(
      WindowEvent{.kind = WindowEventKind::Focused, .focused = true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->emit(
      WindowEvent{.kind = WindowEventKind::Focused, .focused = false});
  return FALSE;
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(GtkApp& app, WindowSpec spec) : app_(app), spec_(std::move(spec)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, spec_.title.c_str());
  gtk_window_set_resizable(w, spec_.resizable);
  gtk_window_set_decorated(w, spec_.decorations);
  gtk_window_set_deletable(w, spec_.closable);
  gtk_window_set_keep_above(w, spec_.always_on_top);
  gtk_window_set_accept_focus(w, true);
  if (spec_.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  } else if (spec_.position) {
    gtk_window_move(w, static_cast<int>(spec_.position->x), static_cast<int>(spec_.position->y));
  }
  if (spec_.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *spec_.theme == Theme::Dark, nullptr);
  }
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  render_menu_bar();
  int menu_height = 0;
  if (menu_bar_) gtk_widget_get_preferred_height(menu_bar_, nullptr, &menu_height);

  // Sizes are the content's, as the page sees them (window.innerWidth and innerHeight): the menu
  // bar is added on top. The minimum is the web view's size request (attach_webview).
  gtk_window_set_default_size(w, static_cast<int>(spec_.size.width),
                              static_cast<int>(spec_.size.height) + menu_height);
  if (spec_.max_size) {
    GdkGeometry geometry{};
    geometry.max_width = static_cast<int>(spec_.max_size->width);
    geometry.max_height = static_cast<int>(spec_.max_size->height) + menu_height;
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }

  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  connect_window_events(*this);
}

GtkWindowImpl::~GtkWindowImpl() {
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (webview_) g_signal_handlers_disconnect_by_data(webview_->native(), this);
  if (accelerators_) g_object_unref(accelerators_);
}

void GtkWindowImpl::native_destroyed() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  if (webview_) g_signal_handlers_disconnect_by_data(webview_->native(), this);
  window_ = nullptr;
  box_ = nullptr;
  menu_bar_ = nullptr;
}

void GtkWindowImpl::attach_webview(std::unique_ptr<GtkWebViewImpl> webview) {
  webview_ = std::move(webview);
  GtkWidget* view = GTK_WIDGET(webview_->native());
  if (spec_.min_size) {
    gtk_widget_set_size_request(view, static_cast<int>(spec_.min_size->width),
                                static_cast<int>(spec_.min_size->height));
  }
  // A horizontal box of its own keeps the view at its minimum width even when the window is made
  // narrower than its hints allow (no window manager to hold it); the vertical box already does
  // so for the height.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(row), view, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box_), row, TRUE, TRUE, 0);
  g_signal_connect(view, "size-allocate", G_CALLBACK(on_view_allocate), this);
}

void GtkWindowImpl::show() {
  if (!spec_.visible) {
    gtk_widget_show_all(box_);
    return;
  }
  gtk_widget_show_all(window_);
  if (spec_.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (spec_.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  if (spec_.focus) {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(webview_->native()));
  }
}

void GtkWindowImpl::present() {
  if (!window_) return;
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(webview_->native()));
}

std::string GtkWindowImpl::title() const {
  if (!window_) return "";
  const char* t = gtk_window_get_title(GTK_WINDOW(window_));
  return t ? t : "";
}

void GtkWindowImpl::set_title(const std::string& title) {
  if (!window_) return;
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

// A window whose GTK window is gone (between its "destroy" and its deletion) does nothing.
void GtkWindowImpl::close() {
  if (!window_) return;
  gtk_window_close(GTK_WINDOW(window_));
}
void GtkWindowImpl::minimize() {
  if (!window_) return;
  gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkWindowImpl::toggle_maximize() {
  if (!window_) return;
  if (maximized_) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void GtkWindowImpl::toggle_fullscreen() {
  if (!window_) return;
  if (fullscreen_) {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  }
}

bool GtkWindowImpl::is_visible() const {
  return window_ && gtk_widget_get_visible(window_);
}

Size GtkWindowImpl::inner_size() const {
  // The web view's size: the content area without the menu bar.
  if (webview_ && gtk_widget_get_realized(GTK_WIDGET(webview_->native()))) {
    GtkAllocation at;
    gtk_widget_get_allocation(GTK_WIDGET(webview_->native()), &at);
    return {static_cast<double>(at.width), static_cast<double>(at.height)};
  }
  return spec_.size;
}

namespace {

struct Screenshot {
  GtkWidget* window;  // one reference held
  std::string path;
  std::function<void(Result<void>)> done;
};

// The web content is drawn by another process and is not in the X window's pixels when it is
// read back, so the picture is the window's own pixels (menu bar) with the engine's snapshot of
// the page placed where the web view sits.
void on_page_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Screenshot> shot(static_cast<Screenshot*>(data));
  GError* error = nullptr;
  cairo_surface_t* page =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  Result<void> outcome;
  GdkWindow* surface = gtk_widget_get_window(shot->window);
  if (!page || !surface) {
    outcome = fail(error ? error->message : "the window is not on screen");
  } else {
    const int width = gdk_window_get_width(surface);
    const int height = gdk_window_get_height(surface);
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(canvas);
    if (GdkPixbuf* pixels = gdk_pixbuf_get_from_window(surface, 0, 0, width, height)) {
      gdk_cairo_set_source_pixbuf(cr, pixels, 0, 0);
      cairo_paint(cr);
      g_object_unref(pixels);
    }
    GtkAllocation at;
    gtk_widget_get_allocation(GTK_WIDGET(source), &at);
    cairo_set_source_surface(cr, page, at.x, at.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(canvas, shot->path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) outcome = fail(cairo_status_to_string(status));
    cairo_surface_destroy(canvas);
  }
  if (page) cairo_surface_destroy(page);
  if (error) g_error_free(error);
  g_object_unref(shot->window);
  if (shot->done) shot->done(std::move(outcome));
}

}  // namespace

void GtkWindowImpl::save_screenshot(std::string path, std::function<void(Result<void>)> done) {
  if (!window_ || !webview_) {
    if (done) done(fail("the window is gone"));
    return;
  }
  webkit_web_view_get_snapshot(
      webview_->native(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      on_page_snapshot,
      new Screenshot{GTK_WIDGET(g_object_ref(window_)), std::move(path), std::move(done)});
}

}  // namespace mirel::platform::gtk
