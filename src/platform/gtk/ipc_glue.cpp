#include "platform/gtk/ipc_glue.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <utility>

namespace mirel::platform::gtk {
namespace {

void append_header(const char* name, const char* value, gpointer user_data) {
  static_cast<Headers*>(user_data)->emplace_back(name, value);
}

std::string read_stream(GInputStream* stream) {
  std::string out;
  char buffer[16384];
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

struct MessageRoute {
  WebKitWebView* view;  // not owned: the manager lives no longer than its view
  std::string webview_label;
  MessageHandler handler;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                       gpointer user_data) {
  auto* route = static_cast<MessageRoute*>(user_data);
  ScriptMessage message;
  message.webview_label = route->webview_label;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message.text = std::string(text ? text : "");
    g_free(text);
  }
  // The signal carries no frame: the top-level address stands in for the sender for now.
  const char* uri = webkit_web_view_get_uri(route->view);
  message.frame_url = uri ? uri : "";
  if (route->handler) route->handler(std::move(message));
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
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    out.body = read_stream(body);
    g_object_unref(body);
  }
  return out;
}

void install_message_handler(WebKitUserContentManager* manager, WebKitWebView* view,
                             std::string webview_label, MessageHandler handler) {
  auto* route = new MessageRoute{view, std::move(webview_label), std::move(handler)};
  g_signal_connect_data(manager, "script-message-received::ipc", G_CALLBACK(on_script_message),
                        route, free_route, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler(manager, "ipc");
}

}  // namespace mirel::platform::gtk
