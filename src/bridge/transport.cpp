#include "bridge/transport.hpp"

#include "bridge/answers.hpp"
#include "bridge/message_reader.hpp"
#include "bridge/request_reader.hpp"

namespace mirel::bridge {

void serve_scheme_request(Dispatcher& dispatcher, const WebViewLink& link,
                          platform::SchemeRequest request, platform::SchemeResponder respond) {
  if (request.method == "OPTIONS") {
    respond(preflight_answer());
    return;
  }
  if (request.method != "POST") {
    respond(method_not_allowed_answer());
    return;
  }
  if (link.alive && !link.alive()) {
    respond(text_failure_answer("failed to acquire webview reference"));
    return;
  }
  auto head = read_request_head(request);
  if (!head) {
    respond(text_failure_answer(std::move(head.error().message)));
    return;
  }
  if (head->body_kind == BodyKind::Unsupported) {
    respond(text_failure_answer(read_request_body(*head, std::nullopt).error().message));
    return;
  }
  // The key is checked before the body is read: only the page scripts know it, and they never
  // send a body the engine cannot hand over (reading a Blob body in this process crashes the
  // engine). A dropped call releases its request when `respond` goes out of scope unanswered.
  if (!dispatcher.check_key(head->invoke_key)) return;
  std::optional<std::string> raw_body = std::move(request.body);
  if (!raw_body && request.read_body) raw_body = request.read_body();
  auto body = read_request_body(*head, raw_body);
  if (!body) {
    respond(text_failure_answer(std::move(body.error().message)));
    return;
  }
  BridgeCall call{std::move(head->command),    head->callback,   head->error,
                  std::move(head->caller_url), std::move(*body), std::move(request.headers),
                  std::move(head->invoke_key)};
  dispatcher.dispatch(std::move(call), link.site,
                      [respond = std::move(respond)](CallAnswer answer) mutable {
                        respond(scheme_answer(answer));
                      });
}

void serve_posted_message(Dispatcher& dispatcher, const WebViewLink& link,
                          const platform::ScriptMessage& message) {
  auto call = read_posted_message(message);
  if (!call) {
    if (link.evaluate) link.evaluate(console_error_script(call.error().message));
    return;
  }
  if (!*call) return;  // not a text
  const CallbackId callback = (*call)->callback;
  const CallbackId error = (*call)->error;
  dispatcher.dispatch(std::move(**call), link.site,
                      [evaluate = link.evaluate, callback, error](CallAnswer answer) {
                        if (evaluate) evaluate(script_answer(callback, error, answer));
                      });
}

platform::SchemeHandler make_ipc_scheme_handler(Dispatcher& dispatcher, WebViewLink link) {
  return [&dispatcher, link = std::move(link)](platform::SchemeRequest request,
                                               platform::SchemeResponder respond) {
    serve_scheme_request(dispatcher, link, std::move(request), std::move(respond));
  };
}

platform::MessageHandler make_ipc_message_handler(Dispatcher& dispatcher, WebViewLink link) {
  return [&dispatcher, link = std::move(link)](platform::ScriptMessage message) {
    serve_posted_message(dispatcher, link, message);
  };
}

}  // namespace mirel::bridge
