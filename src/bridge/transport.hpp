#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "bridge/dispatcher.hpp"
#include "platform/webview.hpp"

namespace mirel::bridge {

// Request bodies above this are refused with a 500 text before they are read to the end.
inline constexpr std::size_t kMaxRequestBody = std::size_t{64} << 20;

// What the bridge needs from the web view that a handler serves.
struct WebViewLink {
  CallSite site;
  // main thread: whether the web view still exists.
  std::function<bool()> alive;
  // any thread: runs a script on the main thread in the given world of the web view's current
  // document; dropped when the view is gone.
  std::function<void(std::string, platform::ScriptWorld)> evaluate;
};

// The two transports of one web view, feeding one dispatcher.
// main thread: the handlers are called by the web view on the main thread.
platform::SchemeHandler make_ipc_scheme_handler(Dispatcher& dispatcher, WebViewLink link);
platform::MessageHandler make_ipc_message_handler(Dispatcher& dispatcher, WebViewLink link);

// The same, as plain functions (tests and benchmarks call them directly).
void serve_scheme_request(Dispatcher& dispatcher, const WebViewLink& link,
                          platform::SchemeRequest request, platform::SchemeResponder respond);
void serve_posted_message(Dispatcher& dispatcher, const WebViewLink& link,
                          const platform::ScriptMessage& message);

}  // namespace mirel::bridge
