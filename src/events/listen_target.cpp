/*
 * Converts listener targets between JSON and ListenTarget, decides which listeners an emission or
 * window event reaches, and checks event names. Reading and writing share one table of kind names,
 * so what to_json writes, read_target accepts. The functions keep no state.
 */
#include "events/listen_target.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <utility>

namespace mirel::events {

namespace {

using Kind = ListenTarget::Kind;

// Names are compared exactly, with case. A new Kind needs an entry here: without one read_target
// rejects its name and to_json leaves out "kind". The error text in read_target lists the names
// separately.
constexpr std::array<std::pair<std::string_view, Kind>, 6> kKinds{{
    {"Any", Kind::Any},
    {"AnyLabel", Kind::AnyLabel},
    {"App", Kind::App},
    {"Window", Kind::Window},
    {"Webview", Kind::Webview},
    {"WebviewWindow", Kind::WebviewWindow},
}};

// For these kinds a label must be present; for Any and App one is ignored on reading, so
// {"kind":"App","label":"x"} gives an empty label.
bool has_label(Kind kind) {
  return kind != Kind::Any && kind != Kind::App;
}

std::string type_name(const nlohmann::json& value) {
  return value.type_name();
}

}  // namespace

Result<ListenTarget> read_target(const nlohmann::json& value) {
  if (!value.is_object()) {
    return fail(
        fmt::format("invalid type: {}, expected an object with a `kind`", type_name(value)));
  }
  const auto kind = value.find("kind");
  if (kind == value.end()) return fail("missing field `kind`");
  if (!kind->is_string()) {
    return fail(fmt::format("invalid type: {}, expected a string for `kind`", type_name(*kind)));
  }
  const auto& name = kind->get_ref<const std::string&>();
  ListenTarget target;
  bool known = false;
  for (const auto& [text, k] : kKinds) {
    if (text == name) {
      target.kind = k;
      known = true;
    }
  }
  if (!known) {
    return fail(fmt::format(
        "unknown variant `{}`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
        "`WebviewWindow`",
        name));
  }
  if (has_label(target.kind)) {
    const auto label = value.find("label");
    if (label == value.end()) return fail("missing field `label`");
    if (!label->is_string()) {
      return fail(
          fmt::format("invalid type: {}, expected a string for `label`", type_name(*label)));
    }
    target.label = label->get<std::string>();
  }
  return target;
}

nlohmann::json to_json(const ListenTarget& target) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [text, k] : kKinds) {
    if (k == target.kind) out["kind"] = text;
  }
  if (has_label(target.kind)) out["label"] = target.label;
  return out;
}

// Any on either side matches. An App emission otherwise reaches only App records. The labelled
// kinds need equal labels and then either the same kind or AnyLabel on one side: a Window "main"
// record receives an AnyLabel "main" emission but not a Webview "main" one.
bool matches(const ListenTarget& record, const ListenTarget& emission) {
  if (record.kind == Kind::Any || emission.kind == Kind::Any) return true;
  if (emission.kind == Kind::App) return record.kind == Kind::App;
  if (record.kind == Kind::App || record.label != emission.label) return false;
  if (record.kind == Kind::AnyLabel || emission.kind == Kind::AnyLabel) return true;
  return record.kind == emission.kind;
}

// Stricter than matches: an AnyLabel or Webview record is refused even when its label equals the
// window's.
bool wants_window_event(const ListenTarget& record, std::string_view window) {
  if (record.kind == Kind::Any) return true;
  return (record.kind == Kind::Window || record.kind == Kind::WebviewWindow) &&
         record.label == window;
}

bool valid_event_name(std::string_view name) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past one whole code point, which is why the loop has no increment, and sets
    // c negative for ill-formed UTF-8.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    // Beyond letters and decimal digits this admits number characters such as Roman numerals and
    // superscripts. A space or a dot is refused, so "a.b" is invalid.
    if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && !u_isdigit(c) &&
        u_charType(c) != U_LETTER_NUMBER && u_charType(c) != U_OTHER_NUMBER) {
      return false;
    }
  }
  return true;
}

}  // namespace mirel::events
