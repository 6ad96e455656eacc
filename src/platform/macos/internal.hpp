// Types shared by the macOS backend's files (Objective-C++ only). Ownership: the C++ objects own
// their AppKit and WebKit objects through ARC-managed strong members; the Objective-C delegates
// point back at them with plain pointers that are cleared before the C++ object goes.
#pragma once

#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.hpp"

namespace mirel::platform::macos {
class MacApp;
class MacWindowImpl;
class MacWebViewImpl;
}  // namespace mirel::platform::macos

// The window's delegate: close requests, resizes, moves, focus, scale and appearance changes.
@interface MirelWindowDelegate : NSObject <NSWindowDelegate>
@property(nonatomic, assign) mirel::platform::macos::MacWindowImpl* owner;  // nil once it is gone
@end

// The content view under the web view; reports appearance changes, which AppKit tells views.
@interface MirelContentView : NSView
@property(nonatomic, assign) mirel::platform::macos::MacWindowImpl* owner;
@end

namespace mirel::platform::macos {

// Runs `block` from the main run loop itself, in `mode` (any thread). Unlike a block on the main
// dispatch queue, it does not hold that queue while it runs: a menu or modal loop it opens still
// serves the main queue (scheme answers) and the posted tasks.
void run_on_main_loop(CFRunLoopMode mode, void (^block)(void));

// NSString from UTF-8 text, and back; invalid UTF-8 gives an empty string rather than nil.
NSString* ns_string(std::string_view text);
std::string std_string(NSString* text);

class MacWebViewImpl final : public WebView {
 public:
  MacWebViewImpl(WKWebView* view, WebViewSpec spec, id delegate, id ui_delegate);
  ~MacWebViewImpl() override;

  const std::string& label() const override { return spec_.label; }
  const std::string& window_label() const override { return spec_.window_label; }
  const SharedText& window_origin() const override { return spec_.window_origin; }
  void evaluate_script(std::string source, ScriptWorld world = ScriptWorld::Page) override;
  void evaluate_script_for_text(std::string source,
                                std::function<void(Result<std::string>)> done) override;
  std::string url() const override;
  void execute_editing_command(const std::string& command) override;
  void save_snapshot(std::string path, std::function<void(Result<void>)> done) override;

  WKWebView* native() const { return view_; }
  const WebViewSpec& spec() const { return spec_; }
  const SchemeHandler* scheme_handler(const std::string& scheme) const;
  // A WKDownload of this web view: its destination asks the web view's download handler
  // (webview_download.mm). The downloads in progress end with the web view.
  void adopt_download(id download);
  void download_ended(id delegate);
  void end_downloads();

 private:
  std::vector<id> downloads_;  // strong: each download's delegate, while it runs
  WKWebView* view_;            // strong (ARC)
  id delegate_;     // strong: navigation delegate and script message handler (webview.mm)
  id ui_delegate_;  // strong: WKWebView's delegate properties are weak
  WebViewSpec spec_;
};

class MacWindowImpl final : public Window {
 public:
  MacWindowImpl(MacApp& app, WindowSpec spec);
  ~MacWindowImpl() override;

  const std::string& label() const override { return spec_.label; }
  std::string title() const override;
  void set_title(const std::string& title) override;
  void close() override;
  void minimize() override;
  void toggle_maximize() override;
  void toggle_fullscreen() override;
  bool is_visible() const override;
  Size inner_size() const override;
  void set_inner_size(Size size) override;
  void set_position(Position position) override;
  std::optional<Size> min_size() const override { return spec_.min_size; }
  std::optional<Size> max_size() const override { return spec_.max_size; }
  WebView& webview() override { return *webview_; }
  void save_screenshot(std::string path, std::function<void(Result<void>)> done) override;
  void choose_save_path(std::string suggested_name,
                        SavePathAnswer done) override;  // webview_download.mm

  NSWindow* native() const { return live(); }  // nil once the window has closed
  MacApp& app() const { return app_; }
  const WindowSpec& spec() const { return spec_; }
  void attach_webview(std::unique_ptr<MacWebViewImpl> webview);
  void show();
  // The menu bar this window shows while it is the key window (menu.mm).
  void set_own_menu(MenuTree menu) { own_menu_ = std::move(menu); }
  const std::optional<MenuTree>& own_menu() const { return own_menu_; }

  // From the delegate (window.mm).
  bool should_close();
  void will_close();
  void moved(Position top_left);
  void emit(WindowEvent event) const;
  double scale() const;
  Theme theme() const;
  void theme_may_have_changed();

 private:
  MacApp& app_;
  WindowSpec spec_;
  NSWindow* live() const { return closed_ ? nil : window_; }
  NSWindow* window_ = nil;  // strong, until this object goes
  bool closed_ = false;
  MirelWindowDelegate* delegate_ = nil;  // strong: NSWindow's delegate property is weak
  std::unique_ptr<MacWebViewImpl> webview_;
  std::optional<MenuTree> own_menu_;
  std::optional<Theme> last_theme_;
  std::optional<Position> last_position_;  // the last Moved event's
};

class MacApp final : public Application {
 public:
  explicit MacApp(AppSpec spec);
  ~MacApp() override;

  void post(Task task) override;
  bool is_main_thread() const override;
  void set_menu(MenuBar menu) override;                                               // menu.mm
  Result<void> set_menu_tree(MenuTree menu) override;                                 // menu.mm
  Result<void> set_window_menu_tree(std::string_view label, MenuTree menu) override;  // menu.mm
  Result<void> popup_menu(std::string_view label, MenuTree menu,
                          std::optional<Position> at) override;  // menu.mm
  void observe_menus(MenuObserver observer) override { menu_observer_ = std::move(observer); }
  Result<Window*> create_window(WindowSpec window, WebViewSpec webview) override;
  Window* find_window(std::string_view label) override;
  WebView* find_webview(std::string_view label) override;
  std::vector<Window*> windows() override;
  int run(RunEventHandler handler) override;
  void exit(int code) override;
  Desktop* desktop() override;               // desktop.mm
  UpdateDialogs* update_dialogs() override;  // update_dialogs.mm

  // Backend internals, main thread only.
  void launched(bool has_visible_windows);
  // Quit and the system's own requests to end (logout, restart, shutdown): the exit sequence
  // runs, then AppKit is told it may end the process.
  void terminate_requested();
  void window_closed(MacWindowImpl* window);
  MacWindowImpl* find_native(NSWindow* window);
  // Shows the menu bar for the key window: its own, the page-made one, the application menu.
  // Rebuilt when `changed` or when that choice differs from the one shown (menu.mm).
  void refresh_main_menu(bool changed);
  void menu_shown(std::string_view what, std::string_view window, NSMenu* menu);  // menu.mm
  const AppSpec& spec() const { return spec_; }
  // The persistent store named `name` (macOS 14 and later; before, the default store for every
  // name). main thread only.
  WKWebsiteDataStore* data_store(const std::string& name);
  id scheme_handler_object() const { return scheme_handler_; }

 private:
  AppSpec spec_;
  std::shared_ptr<TaskQueue> queue_ = std::make_shared<TaskQueue>();
  std::shared_ptr<std::atomic<bool>> loop_ended_ = std::make_shared<std::atomic<bool>>(false);
  MenuBar menu_;
  std::unique_ptr<UpdateDialogs> update_dialogs_;
  NSMenu* app_menu_ = nil;              // strong: the application menu as built
  NSMenu* app_services_ = nil;          // strong: its Services submenu, if any
  const void* shown_source_ = nullptr;  // the menu the bar was last built from
  std::optional<MenuTree> menu_tree_;
  MenuObserver menu_observer_;
  id delegate_ = nil;        // strong: NSApplication's delegate property is weak
  id scheme_handler_ = nil;  // strong: one WKURLSchemeHandler for every scheme and view
  bool running_ = false;
  bool run_finished_ = false;  // the exit sequence after the loop has run
  bool terminating_ = false;   // AppKit waits for the answer to -applicationShouldTerminate:
  std::optional<RunLifecycle> lifecycle_;
  int finish_run();  // Exiting, then every window closes; once
  std::vector<std::unique_ptr<MacWindowImpl>> windows_;
  // Windows that have closed, deleted on a later turn of the loop.
  std::shared_ptr<std::vector<std::unique_ptr<MacWindowImpl>>> closed_ =
      std::make_shared<std::vector<std::unique_ptr<MacWindowImpl>>>();
};

// Creates the web view for `spec` inside a frame of `size` points (webview.mm).
Result<std::unique_ptr<MacWebViewImpl>> make_webview(MacApp& app, WebViewSpec spec, NSRect frame);

// The object that serves every custom scheme of every web view (scheme_handler.mm).
id make_scheme_handler(MacApp& app);

// A web view's UI delegate: script dialogs and the file chooser (webview_ui.mm).
id make_ui_delegate();

// The AppKit menu for the application menu; `services` receives its Services submenu (menu.mm).
NSMenu* build_app_menu(const MenuBar& bar, NSMenu* __strong* services);

}  // namespace mirel::platform::macos
