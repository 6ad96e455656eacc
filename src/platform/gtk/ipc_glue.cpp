#include "platform/gtk/ipc_glue.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string_view>
#include <utility>

#include "platform/gtk/ipc_scripts.hpp"

namespace mirel::platform::gtk {
namespace {

void append_header(const char* name, const char* value, gpointer user_data) {
  static_cast<Headers*>(user_data)->emplace_back(name, value);
}

std::string read_stream(GInputStream* stream) {
  std::string out;
  char buffer[65536];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    if (n <= 0) {
      if (error) g_error_free(error);
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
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

struct MessageRoute {
  std::string webview_label;
  MessageHandler handler;
};

// The forwarder in the bridge's script world sends "s" + frame address + "\n" + text for a text
// message and "x" + frame address + "\n" for anything else. Only it can post to this handler.
ScriptMessage unwrap(std::string_view envelope, std::string webview_label) {
  ScriptMessage message;
  message.webview_label = std::move(webview_label);
  if (envelope.empty()) return message;
  const char kind = envelope.front();
  envelope.remove_prefix(1);
  const auto line_end = envelope.find('\n');
  if (line_end == std::string_view::npos || (kind != 's' && kind != 'x')) return message;
  message.frame_url = std::string(envelope.substr(0, line_end));
  if (kind == 's') message.text = std::string(envelope.substr(line_end + 1));
  return message;
}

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
  if (route->handler) route->handler(unwrap(envelope, route->webview_label));
}

void free_route(gpointer data, GClosure*) {
  delete static_cast<MessageRoute*>(data);
}

}  // namespace

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request, const std::string& webview_label,
                                  const std::string& window_origin) {
  SchemeRequest out;
  out.webview_label = webview_label;
  out.window_origin = window_origin;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  out.url = uri ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(headers, append_header, &out.headers);
  }
  // The body is read only when a handler asks for it: asking the engine for a body that holds a
  // Blob crashes this process (a segfault inside webkit_uri_scheme_request_get_http_body, seen
  // on WebKitGTK 2.50), so a handler first decides from the headers whether it wants the body.
  auto ref = std::make_shared<RequestRef>(request);
  out.read_body = [ref]() -> std::optional<std::string> {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(ref->request);
    if (!body) return std::nullopt;
    std::string bytes = read_stream(body);
    g_object_unref(body);
    return bytes;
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
