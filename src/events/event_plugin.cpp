/*
 * Answers the page commands that register, remove and send events. handle picks a function by
 * command name; that function reads its arguments one by one, rejects the call at the first error,
 * and otherwise acts on the shared Events object and resolves. Registration depends on its order:
 * the id is drawn first, then the page is sent its script, then the listener table gets the
 * record, with the calling document checked both before and after.
 */
#include "events/event_plugin.hpp"

#include "bridge/answers.hpp"
#include "bridge/invocation.hpp"
#include "events/js_sources.hpp"

namespace mirel::events {

namespace {

using bridge::Invocation;

Result<std::string> event_arg(const Invocation& call) {
  auto event = call.arg<std::string>("event");
  if (!event) return event;
  if (!valid_event_name(*event)) return fail(call.arg_error("event", kEventNameText));
  return event;
}

Result<ListenTarget> target_arg(const Invocation& call) {
  auto value = call.arg<nlohmann::json>("target");
  if (!value) return std::unexpected(value.error());
  auto target = read_target(*value);
  if (!target) return fail(call.arg_error("target", target.error().message));
  return target;
}

// An absent payload becomes JSON null. An unreadable one returns null as well, so the caller has
// to test error before using the value; on success error is left as it was passed in.
nlohmann::json payload_arg(const Invocation& call, Result<void>& error) {
  auto payload = call.optional_arg<nlohmann::json>("payload");
  if (!payload) {
    error = std::unexpected(payload.error());
    return nullptr;
  }
  return payload->value_or(nullptr);
}

void listen(Events& events, Invocation& call) {
  auto event = event_arg(call);
  if (!event) return call.reject(event.error().message);
  auto target = target_arg(call);
  if (!target) return call.reject(target.error().message);
  // Read before next_id, so a call with bad arguments uses up no id.
  auto handler = call.arg<bridge::CallbackId>("handler");
  if (!handler) return call.reject(handler.error().message);

  const std::string& webview = call.site().webview_label;
  const EventId id = events.listeners().next_id();
  // A late call of a document that is gone is answered as ever, but keeps nothing.
  if (!events.pages().is_current(webview, call.document())) return call.resolve(id);
  // The store's entry exists in the page before any delivery can name the id.
  auto posted = events.pages().evaluate(
      webview,
      bridge::for_document(call.document(), registration_script(*event, id, *target, *handler)));
  if (!posted) return call.reject(posted.error().message);
  // The record carries the calling document: collect groups deliveries by it, and drop compares it
  // with the document to keep.
  auto added = events.listeners().add(webview, *event, {id, *target, call.document()});
  if (!added) return call.reject(added.error().message);
  // A commit between the check and the addition has released the document's listeners already.
  if (!events.pages().is_current(webview, call.document())) events.listeners().remove(*event, id);
  call.resolve(id);
}

void unlisten(Events& events, Invocation& call) {
  auto event = event_arg(call);
  if (!event) return call.reject(event.error().message);
  auto id = call.arg<EventId>("eventId");
  if (!id) return call.reject(id.error().message);
  // A call from a document that is no longer current leaves the table alone, but is still resolved
  // with null.
  if (events.pages().is_current(call.site().webview_label, call.document())) {
    events.listeners().remove(*event, *id);
  }
  call.resolve(nullptr);
}

void emit(Events& events, Invocation& call, bool addressed) {
  std::optional<ListenTarget> target;
  // The target is read before the event name, so when both are wrong the page is told about the
  // target.
  if (addressed) {
    auto read = target_arg(call);
    if (!read) return call.reject(read.error().message);
    target = std::move(*read);
  }
  auto event = event_arg(call);
  if (!event) return call.reject(event.error().message);
  Result<void> error;
  nlohmann::json payload = payload_arg(call, error);
  if (!error) return call.reject(error.error().message);
  auto sent = target ? events.emit_to(*target, *event, payload) : events.emit(*event, payload);
  if (!sent) return call.reject(sent.error().message);
  call.resolve(nullptr);
}

}  // namespace

std::optional<platform::UserScript> EventPlugin::page_script() const {
  return platform::UserScript{std::string(js::event_plugin), true};
}

bool EventPlugin::handle(Invocation& call) {
  const std::string& command = call.command();
  if (command == "listen") {
    listen(events_, call);
  } else if (command == "unlisten") {
    unlisten(events_, call);
  } else if (command == "emit") {
    emit(events_, call, false);
  } else if (command == "emit_to") {
    emit(events_, call, true);
  } else {
    // No answer has been given to the call at this point; false leaves it to the caller.
    return false;
  }
  return true;
}

}  // namespace mirel::events
