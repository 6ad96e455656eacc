/*
 * Builds the scripts that register and deliver page events, and sends an emission to its
 * listeners. The public emit functions differ only in the predicate they hand to deliver, which
 * collects the matching page records, posts one script per document and then runs the native
 * handlers. The listener table's lock is released before scripts are posted or handlers run, so a
 * handler may itself listen, unlisten or emit.
 */
#include "events/events.hpp"

#include <fmt/format.h>

#include "bridge/answers.hpp"

namespace mirel::events {

namespace {

// Yields a JSON string literal, so a quote or backslash in the text cannot end the script's
// argument early: a"b becomes "a\"b".
std::string quoted(std::string_view text) {
  return bridge::to_json_text(nlohmann::json(std::string(text)));
}

}  // namespace

std::string registration_script(std::string_view event, EventId id, const ListenTarget& target,
                                bridge::CallbackId handler) {
  return fmt::format("window.__BRIDGE_INTERNALS__.listen({}, {}, {}, {})", quoted(event), id,
                     bridge::to_json_text(to_json(target)), handler);
}

std::string delivery_script(std::string_view event, std::string_view payload_json,
                            const std::vector<EventId>& ids) {
  std::string script = "window.__BRIDGE_INTERNALS__.emitEvent({event: ";
  script += quoted(event);
  script += ", payload: ";
  script += bridge::script_value(payload_json);
  script += "}, [";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) script += ',';
    // format_int is a temporary that owns the digits, so they are copied within this statement.
    // Ids 4 and 9 end the script with [4,9]).
    script += fmt::format_int(ids[i]).c_str();
  }
  script += "])";
  return script;
}

Result<void> Events::deliver(std::string_view event, const nlohmann::json& payload,
                             const std::function<bool(const ListenTarget&)>& wanted) {
  const auto deliveries = listeners_.collect(event, wanted);
  Result<void> outcome;
  if (!deliveries.empty()) {
    // Serialized once and shared by the scripts of all documents.
    const std::string payload_json = bridge::to_json_text(payload);
    for (const auto& delivery : deliveries) {
      if (delivery.ids.empty()) continue;  // nothing for that page to run
      auto posted =
          pages_.evaluate(delivery.webview,
                          bridge::for_document(delivery.document,
                                               delivery_script(event, payload_json, delivery.ids)));
      // A web view that went away meanwhile does not keep the others from their events.
      if (!posted && outcome) outcome = std::move(posted);
    }
  }
  // Native handlers run after the pages, even if posting a script failed, and wanted does not
  // filter them: an emission addressed to one window still reaches them. The shared pointers keep
  // a handler alive if it is unlistened during this loop.
  for (const auto& handler : listeners_.natives(event)) (*handler)(event, payload);
  return outcome;
}

Result<void> Events::emit(std::string_view event, const nlohmann::json& payload) {
  return deliver(event, payload, [](const ListenTarget&) { return true; });
}

Result<void> Events::emit_to(const ListenTarget& target, std::string_view event,
                             const nlohmann::json& payload) {
  if (target.kind == ListenTarget::Kind::Any) return emit(event, payload);
  return deliver(event, payload,
                 [&target](const ListenTarget& record) { return matches(record, target); });
}

Result<void> Events::emit_window_event(std::string_view window, std::string_view event,
                                       const nlohmann::json& payload) {
  return deliver(event, payload, [window](const ListenTarget& record) {
    return wants_window_event(record, window);
  });
}

bool Events::close_is_handled_by_page(std::string_view window) const {
  return listeners_.any(kCloseRequested, [window](const ListenTarget& record) {
    // A listener of kind Any receives the close event too, but only as an observer; it does not
    // count as taking over the decision.
    return record.kind != ListenTarget::Kind::Any && wants_window_event(record, window);
  });
}

}  // namespace mirel::events
