// Types shared by the GTK backend's files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.hpp"
#include "platform/gtk/gl_probe.hpp"
#include "platform/gtk/zoom_keys.hpp"

namespace mirel::platform::gtk {

class GtkApp;

class GtkWebViewImpl final : public WebView {
 public:
  GtkWebViewImpl(WebKitWebView* view, WebViewSpec spec);
  ~GtkWebViewImpl() override;

  const std::string& label() const override { return spec_.label; }
  const std::string& window_label() const override { return spec_.window_label; }
  const SharedText& window_origin() const override { return spec_.window_origin; }
  void evaluate_script(std::string source, ScriptWorld world = ScriptWorld::Page) override;
  void evaluate_script_for_text(std::string source,
                                std::function<void(Result<std::string>)> done) override;
  std::string url() const override;
  void execute_editing_command(const std::string& command) override;
  void save_snapshot(std::string path, std::function<void(Result<void>)> done) override;

  WebKitWebView* native() const { return view_; }
  void zoom(ZoomKey key);
  const SchemeHandler* scheme_handler(const std::string& scheme) const;
  const WebViewSpec& spec() const { return spec_; }
  // Between the end of the view's web process and the next load: nothing takes key presses.
  bool process_ended() const { return process_ended_; }
  void web_process_ended();
  void load_started() { process_ended_ = false; }

 private:
  WebKitWebView* view_;  // one reference held
  WebViewSpec spec_;
  bool process_ended_ = false;
};

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkApp& app, WindowSpec spec);
  ~GtkWindowImpl() override;

  const std::string& label() const override { return spec_.label; }
  std::string title() const override;
  void set_title(const std::string& title) override;
  void close() override;
  void minimize() override;
  void toggle_maximize() override;
  void toggle_fullscreen() override;
  bool is_visible() const override;
  Size inner_size() const override;
  void set_inner_size(Size size) override;        // window_events.cpp
  void set_position(Position position) override;  // window_events.cpp
  std::optional<Size> min_size() const override { return spec_.min_size; }
  std::optional<Size> max_size() const override { return spec_.max_size; }
  WebView& webview() override { return *webview_; }
  void save_screenshot(std::string path, std::function<void(Result<void>)> done) override;
  void choose_save_path(std::string suggested_name,
                        SavePathAnswer done) override;  // webview_download.cpp

  // The menu bar: the window's own menu, else the application's page-made menu, else the
  // application menu (menu_tree.cpp). Rebuilt whole on every change.
  void set_own_menu(MenuTree menu) { own_menu_ = std::move(menu); }
  void render_menu_bar();
  GtkWidget* menu_bar() const { return menu_bar_; }

  GtkWidget* native() const { return window_; }
  GtkApp& app() const { return app_; }
  const WindowSpec& spec() const { return spec_; }
  void attach_webview(std::unique_ptr<GtkWebViewImpl> webview);
  void show();
  void present();           // shows, raises and focuses the window (a start handed over to us)
  void native_destroyed();  // "destroy": forget the GTK window
  gboolean key_press(GdkEventKey* event);  // window_keys.cpp
  bool zoom_key(GdkEventKey* event);       // window_keys.cpp: a zoom chord the page left
  // Delivers `event` with the window's current scale factor (window_events.cpp).
  void emit(WindowEvent event) const;
  // Whether the owner keeps the window open on a close request.
  bool keep_open_on_close() const { return spec_.keep_open_on_close && spec_.keep_open_on_close(); }
  bool fullscreen_ = false;
  bool maximized_ = false;

 private:
  GtkApp& app_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  std::unique_ptr<GtkWebViewImpl> webview_;
  std::optional<MenuTree> own_menu_;
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;  // one reference held
  bool render_deferred_ = false;           // a render waits for the user to leave the bar
  // Key presses handed to the page whose outcome has not come back yet (window_keys.cpp).
  struct SentKey {
    guint32 time;
    guint16 keycode;
    guint keyval;
    guint state;
  };
  std::deque<SentKey> sent_keys_;
};

class GtkApp final : public Application {
 public:
  // `probe` has been started, or is null when `spec.gl` answers already.
  GtkApp(AppSpec spec, std::unique_ptr<GlProbe> probe);
  ~GtkApp() override;

  void post(Task task) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void set_menu(MenuBar menu) override { menu_ = std::move(menu); }
  Result<Window*> create_window(WindowSpec window, WebViewSpec webview) override;
  Window* find_window(std::string_view label) override;
  WebView* find_webview(std::string_view label) override;
  std::vector<Window*> windows() override;
  int run(RunEventHandler handler) override;
  void exit(int code) override;
  Desktop* desktop() override;                         // desktop.cpp
  Result<void> set_menu_tree(MenuTree menu) override;  // menu_tree.cpp
  Result<void> set_window_menu_tree(std::string_view label,
                                    MenuTree menu) override;  // menu_tree.cpp
  Result<void> popup_menu(std::string_view label, MenuTree menu,
                          std::optional<Position> at) override;  // menu_tree.cpp
  void observe_menus(MenuObserver observer) override { menu_observer_ = std::move(observer); }

  // Backend internals, main thread only.
  void window_destroyed(GtkWindowImpl* window);
  void activated();
  const MenuBar& menu() const { return menu_; }
  const std::optional<MenuTree>& menu_tree() const { return menu_tree_; }
  void menu_shown(std::string_view what, const GtkWindowImpl& window, GtkWidget* shell);
  void popup_closed(GtkWidget* popup);  // forgets and destroys it if it is the current one
  const AppSpec& spec() const { return spec_; }
  Result<WebKitWebContext*> context_for(const std::string& data_store);
  void register_scheme(WebKitWebContext* context, const std::string& scheme);
  // Decided at the first call, from the probe's facts; the same for every web view after it.
  RenderingPath rendering_path();

 private:
  AppSpec spec_;
  std::thread::id main_thread_;
  std::shared_ptr<TaskQueue> queue_ = std::make_shared<TaskQueue>();
  std::atomic<bool> loop_ended_{false};  // read by post() on any thread
  MenuBar menu_;
  std::optional<MenuTree> menu_tree_;
  MenuObserver menu_observer_;
  GtkWidget* popup_ = nullptr;  // the last context menu, one reference held
  GtkApplication* gapp_ = nullptr;
  bool held_ = false;
  std::optional<RunLifecycle> lifecycle_;
  std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
  std::map<std::string, WebKitWebContext*> contexts_;
  std::map<WebKitWebContext*, std::vector<std::string>> schemes_;
  std::set<WebKitWebContext*> spelling_set_;
  std::unique_ptr<GlProbe> gl_probe_;
  std::optional<RenderingPath> rendering_;  // contexts whose spell checker is set up or queued
};

// The desktop's light or dark appearance (window_events.cpp).
Theme current_theme();

// Connects the window events beyond the basic ones: scale factor and theme changes.
void connect_window_events(GtkWindowImpl& window);

// Connects a web view's drag-and-drop signals to `spec.on_drag_drop` (webview_drag.cpp).
void connect_drag_events(GtkWebViewImpl& webview);
void disconnect_drag_events(WebKitWebView* view);  // before the web view object goes
// Asks `spec.may_navigate` before each navigation of the main frame (webview_drag.cpp).
void connect_navigation_policy(GtkWebViewImpl& webview);

// Every download of the context asks its web view's download handler (webview_download.cpp).
void connect_downloads(WebKitWebContext* context);
// Cancels the web view's downloads in progress; before the web view object goes.
void end_downloads(WebKitWebView* view);

// Builds the menu bar widget for one window from the application's menu.
GtkWidget* build_menu_bar(const MenuBar& menu, GtkApp& app, GtkWindowImpl& window,
                          GtkAccelGroup* accelerators);

// Performs a predefined item's native action in `window` (menu_bar.cpp).
void perform_predefined(const MenuItem& item, GtkApp& app, GtkWindowImpl& window);

// Whether this desktop can perform a predefined item (menu_bar.cpp).
bool predefined_supported(MenuItemKind kind);

// The key and modifiers of a shortcut; 0 for a key the toolkit does not know (menu_bar.cpp).
guint shortcut_key(const Shortcut& shortcut);
GdkModifierType shortcut_modifiers(const Shortcut& shortcut);

// Creates the web view widget for `spec`; the caller packs it into the window.
Result<std::unique_ptr<GtkWebViewImpl>> make_webview(GtkApp& app, WebViewSpec spec);

// "load-failed": the engine's own error page never shows; a page that cannot be reached leaves
// the view as it was.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const gchar* uri, GError* error,
                        gpointer self);

// Routes a request to a registered custom scheme to the requesting view's handler.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer scheme_name);

}  // namespace mirel::platform::gtk
