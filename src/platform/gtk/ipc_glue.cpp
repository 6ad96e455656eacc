#include "platform/gtk/ipc_glue.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <memory>
#include <string_view>
#include <utility>

#include "platform/gtk/ipc_scripts.hpp"
#include "platform/ipc_envelope.hpp"

namespace mirel::platform::gtk {
namespace {

void append_header(const char* name, const char* value, gpointer user_data) {
  static_cast<RequestHeaders::Builder*>(user_data)->add(name, value);
}

gboolean unref_on_main(gpointer object) {
  g_object_unref(object);
  return G_SOURCE_REMOVE;
}

// One reference to a scheme request, held by a request's body reader. Whatever thread drops the
// reader, the reference is given back on the main thread, where the engine's objects live.
struct RequestRef {
  WebKitURISchemeRequest* request;
  explicit RequestRef(WebKitURISchemeRequest* r)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  RequestRef(const RequestRef&) = delete;
  RequestRef& operator=(const RequestRef&) = delete;
  ~RequestRef() { g_main_context_invoke(nullptr, unref_on_main, request); }
};

// One body being read: a chunk at a time, on the main loop, so a large body never blocks it.
struct BodyRead {
  std::shared_ptr<RequestRef> ref;
  GInputStream* stream;
  std::size_t limit;
  BodyReader done;
  std::string data;
  ~BodyRead() { g_object_unref(stream); }
};

constexpr gsize kBodyChunk = 256 * 1024;

void read_next_chunk(std::unique_ptr<BodyRead> read);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(user_data));
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) {
    std::string text = fmt::format("failed to read the request body: {}",
                                   error ? error->message : "unknown error");
    if (error) g_error_free(error);
    read->done(fail(std::move(text)));
    return;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    g_bytes_unref(bytes);
    read->done(std::optional<std::string>(std::move(read->data)));
    return;
  }
  if (size > read->limit - read->data.size()) {
    g_bytes_unref(bytes);
    read->done(fail(fmt::format("request body is larger than {} bytes", read->limit)));
    return;
  }
  read->data.append(data, size);
  g_bytes_unref(bytes);
  read_next_chunk(std::move(read));
}

// Takes what the stream holds without waiting (the engine hands most bodies over in memory).
// True when the read is over: the body is complete, too long or failed, and `done` has run.
bool read_ready_chunks(BodyRead& read) {
  if (!G_IS_POLLABLE_INPUT_STREAM(read.stream) ||
      !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(read.stream))) {
    return false;
  }
  char buffer[65536];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_pollable_input_stream_read_nonblocking(
        G_POLLABLE_INPUT_STREAM(read.stream), buffer, sizeof buffer, nullptr, &error);
    if (n == 0) {
      read.done(std::optional<std::string>(std::move(read.data)));
      return true;
    }
    if (n < 0) {
      const bool would_block = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      std::string text =
          fmt::format("failed to read the request body: {}", error ? error->message : "unknown");
      if (error) g_error_free(error);
      if (would_block) return false;
      read.done(fail(std::move(text)));
      return true;
    }
    if (static_cast<std::size_t>(n) > read.limit - read.data.size()) {
      read.done(fail(fmt::format("request body is larger than {} bytes", read.limit)));
      return true;
    }
    read.data.append(buffer, static_cast<std::size_t>(n));
  }
}

void read_next_chunk(std::unique_ptr<BodyRead> read) {
  if (read_ready_chunks(*read)) return;
  GInputStream* stream = read->stream;
  g_input_stream_read_bytes_async(stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk,
                                  read.release());
}

struct MessageRoute {
  std::string webview_label;
  MessageHandler handler;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                       gpointer user_data) {
  auto* route = static_cast<MessageRoute*>(user_data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::string envelope;
  if (value && jsc_value_is_string(value)) {
    // A JavaScript string may hold any UTF-16; the engine hands it over as UTF-8 text.
    if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      envelope.assign(data ? data : "", size);
      g_bytes_unref(bytes);
    }
  }
  if (route->handler) route->handler(unwrap_ipc_envelope(envelope, route->webview_label));
}

void free_route(gpointer data, GClosure*) {
  delete static_cast<MessageRoute*>(data);
}

}  // namespace

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request, const std::string& webview_label,
                                  const SharedText& window_origin) {
  SchemeRequest out;
  out.webview_label = webview_label;
  out.window_origin = window_origin;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  out.url = uri ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // One block for every name and value: copies of the list share it.
    RequestHeaders::Builder builder;
    soup_message_headers_foreach(headers, append_header, &builder);
    out.headers = std::move(builder).build();
  }
  // The body is read only when a handler asks for it: asking the engine for a body that holds a
  // Blob crashes this process (a segfault inside webkit_uri_scheme_request_get_http_body, seen
  // on WebKitGTK 2.50), so a handler first decides from the headers whether it wants the body.
  auto ref = std::make_shared<RequestRef>(request);
  out.read_body = [ref](std::size_t limit, BodyReader done) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(ref->request);
    if (!body) {
      done(std::optional<std::string>{});
      return;
    }
    read_next_chunk(std::unique_ptr<BodyRead>(new BodyRead{ref, body, limit, std::move(done), {}}));
  };
  return out;
}

void install_ipc_scripts(WebKitUserContentManager* manager) {
  const std::string forwarder(js::ipc_forwarder);
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      forwarder.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kIpcScriptWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, isolated);
  webkit_user_script_unref(isolated);
  const std::string layer(js::ipc_layer);
  WebKitUserScript* page =
      webkit_user_script_new(layer.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(page);
}

void install_message_handler(WebKitUserContentManager* manager, WebKitWebView*,
                             std::string webview_label, MessageHandler handler) {
  auto* route = new MessageRoute{std::move(webview_label), std::move(handler)};
  g_signal_connect_data(manager, "script-message-received::ipc", G_CALLBACK(on_script_message),
                        route, free_route, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_in_world(manager, "ipc",
                                                                       kIpcScriptWorld);
}

}  // namespace mirel::platform::gtk
