/*
 * Answers page commands about windows, web views, monitors and the pointer. A window command is
 * looked up by name in a table of lambdas; handle() then finds the target window and the desktop,
 * runs the lambda and gives its result to answer(), which resolves or rejects the call. The
 * web-view commands take the same steps but compare names directly. handle() returns false for a
 * command it does not know, with nothing sent; when it returns true, the call has been resolved or
 * rejected.
 */
#include "commands/window_plugin.hpp"

#include <functional>
#include <map>
#include <string>

#include "bridge/invocation.hpp"
#include "commands/shapes.hpp"

namespace mirel::commands {
namespace {

using nlohmann::json;
using platform::Desktop;
using platform::Window;

// Failures of the windowing layer reach the page as "runtime error: {message}".
std::string runtime_error(const Error& error) {
  return "runtime error: " + error.message;
}

// What one window command computes; a failure text is sent as it is.
using WindowQuery = std::function<Result<json>(bridge::Invocation&, Window&, Desktop&)>;

// Passes a platform result on as a command result: shape runs only on a value, and an error gets
// the "runtime error: " prefix here. Argument errors do not come through this function and so stay
// without the prefix.
template <class T, class F>
Result<json> from(Result<T> value, F&& shape) {
  if (!value) return fail(runtime_error(value.error()));
  return shape(*value);
}

// The pointer to member picks one flag out of the whole set of states, which is fetched afresh for
// each question.
Result<json> state(Desktop& desktop, Window& window, bool platform::WindowStates::*member) {
  return desktop.states(window).*member;
}

// The table is built on the first call and kept for the life of the process. A new window command
// needs only an entry here, as handle() has already found the window and the desktop when the
// lambda runs.
const std::map<std::string, WindowQuery, std::less<>>& window_queries() {
  using S = platform::WindowStates;
  static const std::map<std::string, WindowQuery, std::less<>> queries = {
      {"title", [](auto&, Window& w, Desktop&) -> Result<json> { return w.title(); }},
      {"theme",
       [](auto&, Window& w, Desktop& d) -> Result<json> {
         // Any theme other than Dark is reported as "light".
         return d.theme(w) == platform::Theme::Dark ? "dark" : "light";
       }},
      {"scale_factor",
       [](auto&, Window& w, Desktop& d) {
         return from(d.scale_factor(w), [](double scale) { return json(scale); });
       }},
      {"inner_position",
       [](auto&, Window& w, Desktop& d) {
         return from(d.geometry(w), [](const auto& g) { return position_json(g.inner.position); });
       }},
      {"outer_position",
       [](auto&, Window& w, Desktop& d) {
         return from(d.geometry(w), [](const auto& g) { return position_json(g.outer.position); });
       }},
      {"inner_size",
       [](auto&, Window& w, Desktop& d) {
         return from(d.inner_size(w), [](const auto& size) { return size_json(size); });
       }},
      {"outer_size",
       [](auto&, Window& w, Desktop& d) {
         return from(d.geometry(w), [](const auto& g) { return size_json(g.outer.size); });
       }},
      {"cursor_position",
       [](auto&, Window& w, Desktop& d) -> Result<json> {
         // A failed scale factor does not fail the command: 1 is used in its place, and only an
         // error from cursor_position rejects the call.
         auto scale = d.scale_factor(w);
         return from(d.cursor_position(scale ? *scale : 1),
                     [](const auto& p) { return position_json(p); });
       }},
      {"current_monitor",
       [](auto&, Window& w, Desktop& d) {
         return from(d.current_monitor(w), [](const auto& m) { return monitor_json(m); });
       }},
      {"primary_monitor",
       [](auto&, Window&, Desktop& d) {
         return from(d.primary_monitor(), [](const auto& m) { return monitor_json(m); });
       }},
      {"available_monitors",
       [](auto&, Window&, Desktop& d) {
         return from(d.monitors(), [](const auto& all) {
           json out = json::array();
           for (const auto& m : all) out.push_back(monitor_json(m));
           return out;
         });
       }},
      {"monitor_from_point",
       [](bridge::Invocation& call, Window&, Desktop& d) -> Result<json> {
         // Both coordinates are read before the monitors are asked for. With both arguments bad,
         // the page hears about x, as that check returns first.
         auto x = call.arg<double>("x");
         if (!x) return std::unexpected(x.error());
         auto y = call.arg<double>("y");
         if (!y) return std::unexpected(y.error());
         return from(d.monitors(), [&](const auto& all) {
           // A point outside all monitors is no error: monitor_at gives nullopt, which becomes
           // JSON null.
           return monitor_json(monitor_at(all, {*x, *y}));
         });
       }},
      {"is_always_on_top",
       [](auto&, Window& w, Desktop& d) { return state(d, w, &S::always_on_top); }},
      {"is_closable", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::closable); }},
      {"is_decorated", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::decorated); }},
      {"is_enabled", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::enabled); }},
      {"is_focused", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::focused); }},
      {"is_fullscreen", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::fullscreen); }},
      {"is_maximizable", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::maximizable); }},
      {"is_maximized", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::maximized); }},
      {"is_minimizable", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::minimizable); }},
      {"is_minimized", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::minimized); }},
      {"is_resizable", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::resizable); }},
      {"is_visible", [](auto&, Window& w, Desktop& d) { return state(d, w, &S::visible); }},
      {"internal_toggle_maximize",
       [](auto&, Window& w, Desktop& d) -> Result<json> {
         // As the title bar's double click: a window that cannot be maximized stays as it is.
         if (d.states(w).maximizable) w.toggle_maximize();
         // The answer is null whether or not the window was toggled, so the page cannot tell the
         // two cases apart from it.
         return nullptr;
       }},
  };
  return queries;
}

// The "label" argument's window or web view: absent or null names the caller's.
Result<std::string> target_label(const bridge::Invocation& call, const std::string& own) {
  // Two layers are unwrapped: the outer result holds an argument error, the inner optional says
  // whether a label was given.
  auto label = call.optional_arg<std::string>("label");
  if (!label) return std::unexpected(label.error());
  return *label ? **label : own;
}

// The message goes out unchanged, so any prefix must already be on it.
void answer(bridge::Invocation& call, Result<json> result) {
  if (result) {
    call.resolve(*result);
  } else {
    call.reject(result.error().message);
  }
}

}  // namespace

bool WindowPlugin::handle(bridge::Invocation& call) {
  // Handled ahead of the table because it needs neither a target window nor a desktop; it
  // therefore answers even where desktop() is null.
  if (call.command() == "get_all_windows") {
    json labels = json::array();
    for (Window* window : app_.windows()) labels.push_back(window->label());
    call.resolve(labels);
    return true;
  }
  const auto& queries = window_queries();
  const auto query = queries.find(call.command());
  // This must come before the label is read, or an unknown command with a bad label would be
  // rejected here instead of being declined.
  if (query == queries.end()) return false;
  auto label = target_label(call, call.site().window_label);
  if (!label) {
    call.reject(label.error().message);
    return true;
  }
  Window* window = app_.find_window(*label);
  if (!window) {
    call.reject("window not found");
    return true;
  }
  Desktop* desktop = app_.desktop();
  if (!desktop) {
    call.reject("runtime error: no windowing system");
    return true;
  }
  answer(call, query->second(call, *window, *desktop));
  return true;
}

bool WebviewPlugin::handle(bridge::Invocation& call) {
  const std::string& command = call.command();
  if (command == "get_all_webviews") {
    json views = json::array();
    for (Window* window : app_.windows()) {
      const platform::WebView& view = window->webview();
      views.push_back({{"window_label", view.window_label()}, {"label", view.label()}});
    }
    call.resolve(views);
    return true;
  }
  // After this test only two commands remain, which is why the lambda below can treat everything
  // but "webview_size" as the position.
  if (command != "webview_position" && command != "webview_size") return false;
  auto label = target_label(call, call.site().webview_label);
  if (!label) {
    call.reject(label.error().message);
    return true;
  }
  platform::WebView* view = app_.find_webview(*label);
  // The bounds are asked for by window, so the view's own window is looked up through its label.
  // An unknown view and a view whose window is not found end in the same rejection.
  Window* window = view ? app_.find_window(view->window_label()) : nullptr;
  if (!window) {
    call.reject("webview not found");
    return true;
  }
  Desktop* desktop = app_.desktop();
  if (!desktop) {
    call.reject("runtime error: no windowing system");
    return true;
  }
  answer(call, from(desktop->webview_bounds(*window), [&](const platform::Rect& r) {
           return command == "webview_size" ? size_json(r.size) : position_json(r.position);
         }));
  return true;
}

}  // namespace mirel::commands
