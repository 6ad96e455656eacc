#include "bridge/transport.hpp"

#include <utility>

#include "bridge/answers.hpp"
#include "bridge/message_reader.hpp"
#include "bridge/request_reader.hpp"
#include "permissions/authorise.hpp"

namespace mirel::bridge {

namespace {

// The answer sink of one admitted custom-scheme call. A handler that lets the call go without
// answering gets the "unanswered" answer sent for it when its invocation (which holds this
// sink) goes, so the request is finished (nothing is held for it) and yet the page neither
// settles its promise nor sends the call again.
class SchemeReply {
 public:
  SchemeReply(platform::SchemeResponder respond, SchemeCallLog* log, SchemeCallLog::Slot slot)
      : respond_(std::move(respond)), log_(log), slot_(slot) {}
  SchemeReply(const SchemeReply&) = delete;
  SchemeReply(SchemeReply&& other) noexcept
      : respond_(std::exchange(other.respond_, nullptr)), log_(other.log_), slot_(other.slot_) {}
  SchemeReply& operator=(const SchemeReply&) = delete;
  SchemeReply& operator=(SchemeReply&&) = delete;
  ~SchemeReply() {
    if (respond_) respond_(unanswered_answer());
  }
  void operator()(CallAnswer answer) {
    if (!respond_) return;
    auto respond = std::exchange(respond_, nullptr);
    if (log_) log_->answered(slot_, answer);
    respond(scheme_answer(std::move(answer)));
  }

 private:
  platform::SchemeResponder respond_;
  SchemeCallLog* log_;  // the web view's, which outlives its calls; may be null
  SchemeCallLog::Slot slot_;
};

void route_scheme_call(Dispatcher& dispatcher, const CallSite& site, SchemeCallLog* log,
                       CallHead&& head, std::optional<std::string> raw_body,
                       platform::RequestHeaders headers, permissions::GrantRefs grants,
                       platform::SchemeResponder respond) {
  // A call without arguments shares one empty object (as `read_request_body` would read it).
  const bool empty_object = is_empty_object_body(head, raw_body);
  Result<CallBody> body = CallBody{};
  if (!empty_object) {
    body = read_request_body(head, raw_body);
    if (!body) {
      respond(text_failure_answer(std::move(body.error().message)));
      return;
    }
  }
  SchemeCallLog::Slot slot;
  if (log) slot = log->add(SchemeCallLog::key_of(head.document, head.callback, head.error));
  // The key was checked at admission and goes no further.
  BridgeCall call{std::move(head.command),
                  head.callback,
                  head.error,
                  std::move(head.caller_url),
                  std::move(*body),
                  std::move(headers),
                  {},
                  std::move(head.document),
                  empty_object};
  dispatcher.route(std::move(call), site, std::move(grants),
                   SchemeReply(std::move(respond), log, slot));
}

}  // namespace

SchemeCallLog::Key SchemeCallLog::key_of(std::string_view document, CallbackId callback,
                                         CallbackId error) {
  return {std::hash<std::string_view>{}(document),
          (std::uint64_t{callback} << 32) | std::uint64_t{error}};
}

SchemeCallLog::Relay SchemeCallLog::take_relay(Entry& entry) {
  Relay relay;
  if (!entry.relayed) return relay;
  entry.relayed = false;
  for (auto it = relays_.begin(); it != relays_.end(); ++it) {
    if (it->first == entry.key) {
      relay = std::move(it->second);
      relays_.erase(it);
      break;
    }
  }
  return relay;
}

SchemeCallLog::Slot SchemeCallLog::add(const Key& key) {
  std::lock_guard lock(mutex_);
  const std::size_t index = next_;
  next_ = (next_ + 1) % kKept;
  Entry& entry = entries_[index];
  take_relay(entry);  // a call forgotten unanswered: its answer goes only to the scheme
  entry = Entry{key, true, false, false};
  return {index, key};
}

void SchemeCallLog::answered(const Slot& slot, const CallAnswer& answer) {
  Relay relay;
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[slot.index];
    if (!entry.used || !(entry.key == slot.key) || entry.answered) return;
    entry.answered = true;
    relay = take_relay(entry);
  }
  if (relay) relay(answer);
}

bool SchemeCallLog::carried(const Key& key) const {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.used && entry.key == key) return true;
  }
  return false;
}

void SchemeCallLog::resent(const Key& key, Relay relay) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (!entry.used || !(entry.key == key) || entry.answered || entry.relayed) continue;
    entry.relayed = true;
    relays_.emplace_back(key, std::move(relay));
    return;
  }
}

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
  // The command name is decoded over the address's own text; the address is not used again.
  std::string command = take_command_from_url(std::move(request.url));
  auto head = read_request_head(request, std::move(command));
  if (!head) {
    respond(text_failure_answer(std::move(head.error().message)));
    return;
  }
  // Admission comes from the head alone; the body of a call that is dropped or refused is never
  // read. Reading a Blob body in this process crashes the engine, and the page's scripts never
  // send one with the key. A dropped call's request is finished as failed when `respond` goes.
  Admission admission =
      dispatcher.admit(head->command, head->caller_url, head->invoke_key, link.site);
  if (admission.kind == Admission::Kind::Dropped) return;
  if (admission.kind == Admission::Kind::Refused) {
    respond(scheme_answer(CallAnswer::failure(std::move(admission.refusal))));
    return;
  }
  if (head->body_kind == BodyKind::Unsupported) {
    respond(text_failure_answer(read_request_body(*head, std::nullopt).error().message));
    return;
  }
  // The channel-data fetch names its data in a header and carries no body worth reading.
  const bool needs_body = head->command != permissions::kChannelFetchCommand;
  if (request.body || !request.read_body || !needs_body) {
    std::optional<std::string> body = needs_body ? std::move(request.body) : std::nullopt;
    route_scheme_call(dispatcher, link.site, link.scheme_calls.get(), std::move(*head),
                      std::move(body), std::move(request.headers), std::move(admission.grants),
                      std::move(respond));
    return;
  }
  auto read_body = std::move(request.read_body);
  read_body(kMaxRequestBody,
            [&dispatcher, site = link.site, log = link.scheme_calls, head = std::move(*head),
             headers = std::move(request.headers), grants = std::move(admission.grants),
             respond = std::move(respond)](Result<std::optional<std::string>> body) mutable {
              if (!body) {
                respond(text_failure_answer(std::move(body.error().message)));
                return;
              }
              route_scheme_call(dispatcher, site, log.get(), std::move(head), std::move(*body),
                                std::move(headers), std::move(grants), std::move(respond));
            });
}

void serve_posted_message(Dispatcher& dispatcher, const WebViewLink& link,
                          const platform::ScriptMessage& message) {
  if (message.document_started) {
    dispatcher.hub().pages.document_started(link.site.webview_label, message.document);
    return;
  }
  auto call = read_posted_message(message);
  if (!call) {
    if (link.evaluate) {
      link.evaluate(console_error_script(call.error().message), platform::ScriptWorld::Page);
    }
    return;
  }
  if (!*call) return;  // not a text
  const CallbackId callback = (*call)->callback;
  const CallbackId error = (*call)->error;
  // The sender's second sending of a call the scheme carried (its fetch was cancelled): it runs
  // once, the sender keeps the scheme (told before any answer can reach it this way), and the
  // answer, unless it came already, is given this way.
  const auto key = SchemeCallLog::key_of(message.document, callback, error);
  if (link.scheme_calls && link.scheme_calls->carried(key)) {
    if (!link.evaluate) return;
    link.evaluate(for_document(message.document, "window.__BRIDGE_INTERNALS__.transportHeld()"),
                  platform::ScriptWorld::Bridge);
    link.scheme_calls->resent(key, [evaluate = link.evaluate, document = message.document, callback,
                                    error](const CallAnswer& answer) {
      evaluate(for_document(document, script_answer(callback, error, answer)),
               platform::ScriptWorld::Bridge);
    });
    return;
  }
  // The answer is evaluated in the bridge's world and only in the document that called: after
  // a navigation it finds another document and is dropped.
  dispatcher.dispatch(
      std::move(**call), link.site,
      [evaluate = link.evaluate, document = message.document, callback, error](CallAnswer answer) {
        if (!evaluate) return;
        evaluate(for_document(document, script_answer(callback, error, answer)),
                 platform::ScriptWorld::Bridge);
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
