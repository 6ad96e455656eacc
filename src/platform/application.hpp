// Interfaces the subsystems need from the operating system: the main thread and its loop, the
// application with its menu and run events, windows and web views. Backends live in sibling
// folders (gtk/ here; a macOS backend would be another folder) and a headless one in
// tests/support/. Nothing outside a backend folder includes GTK, GLib or WebKit headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/desktop.hpp"
#include "platform/main_thread.hpp"
#include "platform/menu.hpp"
#include "platform/menu_tree.hpp"
#include "platform/rendering.hpp"
#include "platform/webview.hpp"
#include "platform/window.hpp"

namespace mirel::platform {

enum class RunEventKind { Ready, Reopen, ExitRequested, Exiting };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  bool has_visible_windows = false;  // Reopen
  int exit_code = 0;                 // ExitRequested, Exiting
  bool prevent_exit = false;         // ExitRequested: a handler may set it to keep running
};

// main thread
using RunEventHandler = std::function<void(RunEvent&)>;

// Which application the backend builds.
struct AppSpec {
  std::string identifier;  // reverse-DNS
  std::string name;        // product name
  // The build's default window icon: `icon_side` by `icon_side` RGBA pixels, row major, static
  // data; empty for none.
  std::span<const std::uint8_t> icon_rgba;
  int icon_side = 0;
  // What is known about the machine's GL, when the caller knows it; absent: the backend probes.
  std::optional<GlFacts> gl;
};

class Application : public MainThread {
 public:
  // Installs the application menu; every window made afterwards shows it. main thread only.
  virtual void set_menu(MenuBar menu) = 0;

  // Menus that pages build. A backend without them keeps the menu it has and says so.
  // Replaces the menu bar of every window without a menu of its own, and of windows made later.
  // main thread only.
  virtual Result<void> set_menu_tree(MenuTree menu) {
    (void)menu;
    return fail("menus are not available here");
  }
  // Gives the window `label` a menu bar of its own. main thread only.
  virtual Result<void> set_window_menu_tree(std::string_view label, MenuTree menu) {
    (void)label;
    (void)menu;
    return fail("menus are not available here");
  }
  // Shows `menu` as a context menu over the web view of window `label`: at `at` (physical pixels
  // from the web view's top left corner) or, without it, at the pointer. main thread only.
  virtual Result<void> popup_menu(std::string_view label, MenuTree menu,
                                  std::optional<Position> at) {
    (void)label;
    (void)menu;
    (void)at;
    return fail("menus are not available here");
  }
  // main thread only; replaces the previous observer.
  virtual void observe_menus(MenuObserver observer) { (void)observer; }

  // Creates a window and then its web view, which loads `webview.url`. Fails on a label that a
  // live window or web view already has. main thread only.
  virtual Result<Window*> create_window(WindowSpec window, WebViewSpec webview) = 0;

  // main thread only. Null when no live window / web view has the label.
  virtual Window* find_window(std::string_view label) = 0;
  virtual WebView* find_webview(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;

  // Runs the event loop on the main thread until it stops; delivers the run events to `handler`
  // and returns the exit code after Exiting has been delivered. Call once.
  virtual int run(RunEventHandler handler) = 0;

  // Stops the loop with `code`; Exiting follows once the loop has stopped. main thread only.
  virtual void exit(int code) = 0;

  // What the windowing system tells about windows, monitors and the pointer; null where the
  // backend has no windowing system. main thread only.
  virtual Desktop* desktop() { return nullptr; }
};

// Run-event rules every backend shares: which event the loop's notifications become, and the
// exit sequence (last window gone → ExitRequested → stop with 0 → Exiting). main thread only.
class RunLifecycle {
 public:
  RunLifecycle(RunEventHandler handler, std::function<void()> stop_loop);

  void launched(bool has_visible_windows);  // first call: Ready; later calls: Reopen
  void last_window_closed();
  void request_exit(int code);  // stops the loop; later requests keep the first code
  int finish();                 // after the loop returned: Exiting once; the exit code

  bool exiting() const { return exiting_; }

 private:
  RunEventHandler handler_;
  std::function<void()> stop_loop_;
  bool ready_sent_ = false;
  bool exiting_ = false;
  bool finished_ = false;
  int code_ = 0;
};

}  // namespace mirel::platform
