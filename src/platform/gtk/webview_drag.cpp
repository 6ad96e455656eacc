// Files dragged over a web view, as enter, over, drop and leave. GTK has no enter signal and
// names the files only when asked for the drag's data, which the engine does on entering (and
// not again on dropping: it keeps what it got); and GTK sends "drag-leave" just before
// "drag-drop". So: the first motion of a drag waits for the data to announce the enter with its
// paths, the drop carries the paths the enter got, and a leave is announced only when no drop
// followed it in the same turn of the loop.
#include <memory>
#include <tuple>

#include "platform/gtk/internal.hpp"

namespace mirel::platform::gtk {
namespace {

constexpr const char* kStateKey = "mirel-drag-state";

struct DragState {
  GtkWebViewImpl* view;
  bool inside = false;         // between the enter and the leave or drop
  bool enter_pending = false;  // the enter waits for the paths
  bool drop_pending = false;   // dropped; the paths are on their way
  bool leave_pending = false;
  Position position;
  std::vector<std::string> paths;  // the drag's, once its data came
  std::vector<std::string> uris;
};

// Looked up on every signal: the state goes when the web view object does, and the widget may
// outlive it.
DragState* state_of(gpointer widget) {
  return static_cast<DragState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
}

void emit(DragState* state, DragDropEvent event) {
  const auto& spec = state->view->spec();
  if (spec.on_drag_drop) spec.on_drag_drop(event);
}

// The dragged files' paths, and every address the drag offers.
std::pair<std::vector<std::string>, std::vector<std::string>> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u; ++u) {
      uris.emplace_back(*u);
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(list);
  }
  return {std::move(paths), std::move(uris)};
}

gboolean on_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer) {
  DragState* state = state_of(widget);
  if (!state) return FALSE;
  state->position = {double(x), double(y)};
  state->leave_pending = false;
  if (!state->inside) {
    state->inside = true;
    state->enter_pending = true;
    return FALSE;
  }
  if (!state->enter_pending) {
    emit(state, DragDropEvent{.kind = DragDropKind::Over, .position = state->position});
  }
  return FALSE;
}

gboolean finish_leave(gpointer widget) {
  DragState* state = state_of(widget);
  if (state && state->leave_pending && !state->drop_pending) {
    const bool announced = !state->enter_pending;
    state->leave_pending = false;
    state->inside = false;
    state->enter_pending = false;
    if (announced) emit(state, DragDropEvent{.kind = DragDropKind::Leave});
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  DragState* state = state_of(widget);
  if (!state || !state->inside) return;
  state->leave_pending = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, finish_leave, g_object_ref(widget), g_object_unref);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer) {
  DragState* state = state_of(widget);
  if (!state) return FALSE;
  state->position = {double(x), double(y)};
  state->leave_pending = false;
  if (state->enter_pending) {
    state->drop_pending = true;  // announced with the data on its way
  } else if (state->inside) {
    state->inside = false;
    emit(state, DragDropEvent{.kind = DragDropKind::Drop,
                              .paths = state->paths,
                              .position = state->position,
                              .uris = state->uris});
  }
  return FALSE;  // the engine finishes the drop
}

void on_data(GtkWidget* widget, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint,
             guint, gpointer) {
  DragState* state = state_of(widget);
  if (!state) return;
  if (x || y) state->position = {double(x), double(y)};
  if (!state->enter_pending && !state->drop_pending) return;
  std::tie(state->paths, state->uris) = paths_of(selection);
  if (state->enter_pending) {
    state->enter_pending = false;
    emit(state, DragDropEvent{.kind = DragDropKind::Enter,
                              .paths = state->paths,
                              .position = state->position,
                              .uris = state->uris});
  }
  if (state->drop_pending) {
    state->drop_pending = false;
    state->inside = false;
    emit(state, DragDropEvent{.kind = DragDropKind::Drop,
                              .paths = state->paths,
                              .position = state->position,
                              .uris = state->uris});
  }
}

// The shell's spec decides each navigation of the main frame; new windows and responses are
// decided elsewhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  const auto& spec = static_cast<GtkWebViewImpl*>(self)->spec();
  if (!spec.may_navigate) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || spec.may_navigate(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void connect_navigation_policy(GtkWebViewImpl& webview) {
  g_signal_connect(webview.native(), "decide-policy", G_CALLBACK(on_decide_policy), &webview);
}

void connect_drag_events(GtkWebViewImpl& webview) {
  auto* state = new DragState{&webview};
  GObject* view = G_OBJECT(webview.native());
  g_object_set_data_full(view, kStateKey, state,
                         [](gpointer p) { delete static_cast<DragState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

void disconnect_drag_events(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kStateKey, nullptr);
}

}  // namespace mirel::platform::gtk
