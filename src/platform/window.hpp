#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/webview.hpp"

namespace mirel::platform {

struct Size {
  double width = 0;
  double height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
  double x = 0;
  double y = 0;
};

enum class Theme { Light, Dark };

enum class WindowEventKind {
  Resized,
  Moved,
  Focused,
  CloseRequested,
  Destroyed,
  ThemeChanged,
  ScaleChanged
};

// Sizes and positions are logical; `scale_factor` turns them into device pixels.
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Resized;
  Size size;                   // Resized, ScaleChanged (the inner size)
  Position position;           // Moved
  bool focused = false;        // Focused
  Theme theme = Theme::Light;  // ThemeChanged
  double scale_factor = 1;     // Resized, Moved, ScaleChanged
};

// A native window as created; sizes are logical (points, not device pixels).
struct WindowSpec {
  std::string label;
  std::string title;
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  std::optional<Position> position;  // absent: the window manager places it
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  std::optional<Theme> theme;                        // absent: follow the system
  std::function<void(const WindowEvent&)> on_event;  // main thread
  // main thread. Asked when the user or the system asks the window to close, before
  // CloseRequested is delivered: true keeps the window open. Absent: the window closes.
  std::function<bool()> keep_open_on_close;
};

enum class DragDropKind { Enter, Over, Drop, Leave };

struct DragDropEvent {
  DragDropKind kind = DragDropKind::Enter;
  std::vector<std::string> paths;  // Enter and Drop
  Position position;               // not for Leave
  // Enter and Drop: every address the drag offers (files as file: URLs), which the engine would
  // load if the page does not take the drop.
  std::vector<std::string> uris;
};

// The shell's side of one download that the engine started in a web view. main thread only.
class DownloadListener {
 public:
  virtual ~DownloadListener() = default;
  // The engine asks where to write the download it would name `suggested_name` (the page's or
  // the server's name: untrusted). `answer`, called once (now or later, main thread), gives the
  // path of a file that does not exist yet, which the engine then creates, or nullopt: the
  // download is cancelled and nothing is written.
  virtual void decide(std::string suggested_name,
                      std::function<void(std::optional<std::string>)> answer) = 0;
  virtual void finished() = 0;  // everything is written to the answered path
  virtual void failed() = 0;    // failed or cancelled, with or without a destination
};

// main thread: one per download; the URL is the download's address. Null: cancel it at once.
using DownloadHandler = std::function<std::shared_ptr<DownloadListener>(const std::string& url)>;

// main thread: the path chosen in the desktop's save dialog (which confirmed the replacement of
// an existing file), or nullopt when the user cancelled or the window went away.
using SavePathAnswer = std::function<void(std::optional<std::string>)>;

// The one web view of a window.
struct WebViewSpec {
  std::string label;
  std::string window_label;
  std::string url;                        // first navigation
  SharedText window_origin;               // computed from `url` when this record is filled
  std::optional<std::string> user_agent;  // absent: the engine's default
  std::vector<UserScript> scripts;        // document start, in this order
  // Custom schemes, each registered secure. A scheme's handler is fixed by the first web view
  // that registers it in a data store; requests are routed to the requesting view's handler.
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  MessageHandler ipc_handler;  // the "ipc" script message handler; none when empty
  std::string data_store;      // persistent per-user store name (e.g. the identifier)
  bool zoom_hotkeys = false;
  bool devtools = false;
  bool drag_drop = true;
  // Whether the engine may keep documents left by a navigation and show them again on going
  // back or forward (without a commit of their own).
  bool back_forward_cache = true;
  std::function<void(const DragDropEvent&)> on_drag_drop;  // main thread
  // main thread, before each navigation the engine would start in the web view (a drop's load of
  // a dragged address, a link, a script; of the main frame, and on GTK of its frames too): false
  // refuses it. Absent: every navigation goes on.
  std::function<bool(const std::string& url)> may_navigate;
  DownloadHandler on_download;  // absent: every download is cancelled before anything is written
  std::function<void()> on_load_finished;  // main thread, each finished load
  // main thread: the main frame committed a new document (the engine's load commit), before any
  // script of that document runs. Not called for moves within a document (fragments, history
  // state).
  std::function<void()> on_document_committed;
  // main thread: the engine's web process of this view ended (crashed or was ended); its
  // document is gone and the view shows nothing. True: the backend loads the page again.
  std::function<bool()> on_web_process_ended;
};

class WebView {
 public:
  virtual ~WebView() = default;

  // any thread (fixed at creation)
  virtual const std::string& label() const = 0;
  virtual const std::string& window_label() const = 0;
  virtual const SharedText& window_origin() const = 0;

  // main thread only. Fire and forget in the top frame; the result of the script is discarded.
  virtual void evaluate_script(std::string source, ScriptWorld world = ScriptWorld::Page) = 0;

  // main thread only. Evaluates `source` as an expression and hands its value converted to a
  // text (as String() does) to `done` on the main thread; a thrown exception is the error.
  virtual void evaluate_script_for_text(std::string source,
                                        std::function<void(Result<std::string>)> done) {
    (void)source;
    if (done) done(fail("script results are not available here"));
  }

  // main thread only. The top-level document's current address.
  virtual std::string url() const = 0;

  // main thread only. Runs an editing command on the focused field: "Undo", "Redo", "Cut",
  // "Copy", "Paste", "SelectAll".
  virtual void execute_editing_command(const std::string& command) = 0;

  // main thread only. Writes a PNG of the visible content; `done` runs on the main thread.
  virtual void save_snapshot(std::string path, std::function<void(Result<void>)> done) = 0;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;  // any thread

  // The rest: main thread only.
  virtual std::string title() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void close() = 0;  // as the close button: the window and its web view are destroyed
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void toggle_fullscreen() = 0;
  virtual bool is_visible() const = 0;
  virtual Size inner_size() const = 0;
  // Logical size and screen position; the window reports the change as Resized / Moved.
  virtual void set_inner_size(Size size) = 0;
  virtual void set_position(Position position) = 0;
  virtual std::optional<Size> min_size() const = 0;
  virtual std::optional<Size> max_size() const = 0;
  virtual WebView& webview() = 0;

  // Writes a PNG of the window's content as it is on screen (menu bar and web view); `done`
  // runs on the main thread.
  virtual void save_screenshot(std::string path, std::function<void(Result<void>)> done) = 0;

  // Asks the user where to save a file, in the desktop's own save dialog over this window,
  // proposing `suggested_name` in the download folder; the dialog itself asks before an existing
  // file is chosen. `done` runs once on the main thread, with nullopt if the window closes first.
  virtual void choose_save_path(std::string suggested_name, SavePathAnswer done) {
    (void)suggested_name;
    done(std::nullopt);
  }
};

}  // namespace mirel::platform
