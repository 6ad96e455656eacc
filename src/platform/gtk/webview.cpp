/*
 * Builds a WebKit view from a spec and connects the engine's signals to the spec's callbacks.
 * make_webview registers the spec's schemes on the web context, prepares scripts and settings,
 * then hands the new view to GtkWebViewImpl, which stores its own address on the view object. A
 * scheme request finds its way back through that address to the spec's handler. The answer returns
 * through a shared one-shot holder and a main-context call, so a handler may reply later or from
 * another thread.
 */
#include <libsoup/soup.h>

#include <atomic>
#include <utility>

#include "platform/gtk/internal.hpp"
#include "platform/gtk/ipc_glue.hpp"

namespace mirel::platform::gtk {
namespace {

// webview_download.cpp reads the same key to find the GtkWebViewImpl behind a download, so the two
// strings must stay equal.
constexpr const char* kImplKey = "mirel-webview";

// One finish of a scheme request, run on the main thread; owns one reference to the request.
struct Finish {
  WebKitURISchemeRequest* request;
  std::optional<SchemeResponse> response;  // absent: answer as failed
};

gboolean run_finish(gpointer data) {
  auto* finish = static_cast<Finish*>(data);
  if (finish->response) {
    const SchemeResponse& r = *finish->response;
    // g_bytes_new copies the body. The engine may still be reading the stream after free_finish
    // has deleted the Finish that held the original.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const auto append = [&](const char* name, const char* value) {
      // The engine keeps the type it was given out of the page-visible headers, so set both.
      if (g_ascii_strcasecmp(name, "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(response, value);
      }
      // Appending keeps repeated names: a header present in both lists is sent twice, fixed value
      // first. For Content-Type the engine's own type is overwritten on each call, so the last
      // value wins there.
      soup_message_headers_append(headers, name, value);
    };
    for (const auto& [name, value] : r.fixed_headers) append(name, value);
    for (const auto& [name, value] : r.headers) append(name.c_str(), value.c_str());
    // This call takes ownership of the headers, which is why they are not freed below with the
    // other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(finish->request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } else {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "request not answered");
    webkit_uri_scheme_request_finish_error(finish->request, error);
    g_error_free(error);
  }
  // Ends the invocation after one run; GLib then calls free_finish.
  return G_SOURCE_REMOVE;
}

void free_finish(gpointer data) {
  auto* finish = static_cast<Finish*>(data);
  g_object_unref(finish->request);
  delete finish;
}

// Takes over the caller's reference to the request, which free_finish drops. Called on the thread
// that owns the default main context, it finishes the request before returning; from another
// thread it queues the finish there.
void schedule_finish(WebKitURISchemeRequest* request, std::optional<SchemeResponse> response) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_finish,
                             new Finish{request, std::move(response)}, free_finish);
}

// Shared by every copy of one responder. The reference to the request moves to the one finish;
// the last copy dropped without an answer finishes the request as failed, so the engine never
// waits forever and the final unref always happens on the main thread.
struct Pending {
  std::atomic<WebKitURISchemeRequest*> request;
  explicit Pending(WebKitURISchemeRequest* r) : request(r) {}
  ~Pending() {
    if (auto* r = request.exchange(nullptr)) schedule_finish(r, std::nullopt);
  }
};

// WebKit reports FINISHED after a failed load too, so on_load_finished does not mean that the page
// loaded.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* impl = static_cast<GtkWebViewImpl*>(self);
  if (event == WEBKIT_LOAD_STARTED) impl->load_started();
  const auto& spec = impl->spec();
  if (event == WEBKIT_LOAD_COMMITTED && spec.on_document_committed) spec.on_document_committed();
  if (event == WEBKIT_LOAD_FINISHED && spec.on_load_finished) spec.on_load_finished();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<GtkWebViewImpl*>(self)->web_process_ended();
}

// Carries the path and callback through the asynchronous snapshot call; on_snapshot takes
// ownership and frees it on every path.
struct Snapshot {
  std::string path;
  std::function<void(Result<void>)> done;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Snapshot> snapshot(static_cast<Snapshot*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // Stays a success unless the snapshot or the PNG write below replaces it with a failure.
  Result<void> outcome;
  if (!surface) {
    outcome = fail(error ? error->message : "snapshot failed");
    if (error) g_error_free(error);
  } else {
    const cairo_status_t status = cairo_surface_write_to_png(surface, snapshot->path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) outcome = fail(cairo_status_to_string(status));
    cairo_surface_destroy(surface);
  }
  if (snapshot->done) snapshot->done(std::move(outcome));
}

}  // namespace

GtkWebViewImpl::GtkWebViewImpl(WebKitWebView* view, WebViewSpec spec)
    : view_(view), spec_(std::move(spec)) {
  // A new widget has a floating reference. Sinking it makes this object an owner, matched by the
  // unref in the destructor.
  g_object_ref_sink(view_);
  g_object_set_data(G_OBJECT(view_), kImplKey, this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  connect_navigation_policy(*this);
  // Three cases: with drag_drop off the view stops being a drop target; on with a callback, the
  // drag is also reported to the spec; on without one, the engine handles it alone.
  if (!spec_.drag_drop) {
    gtk_drag_dest_unset(GTK_WIDGET(view_));
  } else if (spec_.on_drag_drop) {
    connect_drag_events(*this);
  }
}

GtkWebViewImpl::~GtkWebViewImpl() {
  // A container may keep the widget alive beyond this object, so every route back to `this` is cut
  // before the reference goes.
  g_signal_handlers_disconnect_by_data(view_, this);
  // The drag handlers were connected without `this` as their data, so the disconnect above misses
  // them. Removing their state makes them return early instead.
  disconnect_drag_events(view_);
  // Must come while the view is still held: ending a download looks up the live set stored on it.
  end_downloads(view_);
  // From here on, on_scheme_request finds no impl for this view and answers its requests as
  // failed.
  g_object_set_data(G_OBJECT(view_), kImplKey, nullptr);
  g_object_unref(view_);
}

// The view keeps taking key presses for a process that will never answer them, which would hold
// back the window's own keys (window_keys.cpp); the reload starts a new process.
void GtkWebViewImpl::web_process_ended() {
  process_ended_ = true;
  // Reloading needs a callback that returns true; with none, or on false, the view is left as it
  // is.
  if (!spec_.on_web_process_ended || !spec_.on_web_process_ended()) return;
  if (webkit_web_view_get_uri(view_)) {
    webkit_web_view_reload(view_);
  } else {
    // With no current address there is nothing to reload, so the spec's first address is loaded.
    webkit_web_view_load_uri(view_, spec_.url.c_str());
  }
}

void GtkWebViewImpl::evaluate_script(std::string source, ScriptWorld world) {
  // No completion callback is passed, so the script's result and its exceptions are dropped. A
  // null world means the page's own.
  webkit_web_view_evaluate_javascript(view_, source.data(), static_cast<gssize>(source.size()),
                                      world == ScriptWorld::Bridge ? kIpcScriptWorld : nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::string GtkWebViewImpl::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

void GtkWebViewImpl::execute_editing_command(const std::string& command) {
  webkit_web_view_execute_editing_command(view_, command.c_str());
}

// Steps multiply, so In and Out undo each other: 1.0 goes to 1.1, then 1.21, and one Out brings it
// back to 1.1.
void GtkWebViewImpl::zoom(ZoomKey key) {
  const double level = webkit_web_view_get_zoom_level(view_);
  switch (key) {
    case ZoomKey::In:
      webkit_web_view_set_zoom_level(view_, level * 1.1);
      break;
    case ZoomKey::Out:
      webkit_web_view_set_zoom_level(view_, level / 1.1);
      break;
    case ZoomKey::Reset:
      webkit_web_view_set_zoom_level(view_, 1.0);
      break;
    case ZoomKey::None:
      break;
  }
}

void GtkWebViewImpl::save_snapshot(std::string path, std::function<void(Result<void>)> done) {
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot,
                               new Snapshot{std::move(path), std::move(done)});
}

// The first entry with the name wins. The pointer leads into spec_, so it must not outlive this
// object.
const SchemeHandler* GtkWebViewImpl::scheme_handler(const std::string& scheme) const {
  for (const auto& [name, handler] : spec_.schemes) {
    if (name == scheme) return &handler;
  }
  return nullptr;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer scheme_name) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* impl =
      view ? static_cast<GtkWebViewImpl*>(g_object_get_data(G_OBJECT(view), kImplKey)) : nullptr;
  const SchemeHandler* handler =
      impl ? impl->scheme_handler(static_cast<const char*>(scheme_name)) : nullptr;
  // Covers a request without a view, a view whose impl is gone, a scheme this spec lacks and an
  // empty handler.
  if (!handler || !*handler) {
    schedule_finish(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::nullopt);
    return;
  }
  SchemeRequest read = read_scheme_request(request, impl->label(), impl->window_origin());
  // If the handler drops its responder unused, this local copy is the last one, and the request
  // fails as the function returns.
  auto pending = std::make_shared<Pending>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  (*handler)(std::move(read), [pending](SchemeResponse response) {
    // The exchange hands the pointer out once. If two copies answer 200 and then 404, the first
    // takes the request and the second gets null, so the 404 is ignored.
    if (auto* r = pending->request.exchange(nullptr)) schedule_finish(r, std::move(response));
  });
}

Result<std::unique_ptr<GtkWebViewImpl>> make_webview(GtkApp& app, WebViewSpec spec) {
  auto context = app.context_for(spec.data_store);
  // Nothing has been allocated yet, so this early return has nothing to release.
  if (!context) return std::unexpected(context.error());
  for (const auto& [scheme, handler] : spec.schemes) app.register_scheme(*context, scheme);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (spec.ipc_handler) install_ipc_scripts(manager);
  for (const auto& script : spec.scripts) {
    const auto frames = script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    // A named world keeps the script's globals apart from the page's. The null lists at the end
    // put no address limits on it.
    WebKitUserScript* user_script =
        script.world.empty()
            ? webkit_user_script_new(script.source.c_str(), frames,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(script.source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               script.world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, spec.devtools);
  webkit_settings_set_enable_page_cache(settings, spec.back_forward_cache);
  if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
  if (app.rendering_path() == RenderingPath::NoCompositing) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  // The context and content manager can be set only at construction, so both must be ready by now.
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context,
                                   "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  if (spec.ipc_handler) {
    // Needs the finished view, and reads the label and handler before the spec is moved away
    // below.
    install_message_handler(manager, view, spec.label, spec.ipc_handler);
  }
  g_object_unref(manager);
  return std::make_unique<GtkWebViewImpl>(view, std::move(spec));
}

}  // namespace mirel::platform::gtk
