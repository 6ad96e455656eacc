// Reading the configuration document. The generator runs this at build time, so a mistake in
// app/ fails the build with the key named; the program runs it again on the validated,
// compiled-in document when the build context is made.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "assets/assets.hpp"
#include "config/config.hpp"

namespace mirel::config {
namespace {

using nlohmann::json;

// Reads members of one JSON object into typed values, remembering the first error and every key
// it was asked about, so that finish() can refuse keys that nothing reads.
class Reader {
 public:
  // A value that is not an object sets the error at once; every get() then leaves its target alone
  // and finish() reports the error.
  Reader(const json& object, std::string where) : object_(object), where_(std::move(where)) {
    if (!object_.is_object()) fail_at("", "expected an object");
  }

  // Reads one member if it is present. An absent key leaves out as it was, which is how the
  // defaults of the configuration structs survive. The key is noted as known before anything else,
  // and after the first error no further member is converted, so the message names the first fault
  // in reading order.
  template <class T>
  void get(const char* key, T& out) {
    known_.insert(key);
    if (error_ || !object_.is_object()) return;
    auto it = object_.find(key);
    if (it == object_.end()) return;
    if (auto ok = convert(*it, out, path(key)); !ok) error_ = ok.error();
  }

  // Must be called after the last get(): it is the only way an error leaves the reader, and a key
  // not yet asked for would be refused as unknown. A conversion error takes precedence over an
  // unknown key.
  Result<void> finish() {
    if (error_) return std::unexpected(*error_);
    for (const auto& [key, value] : object_.items()) {
      if (!known_.contains(key)) return fail(fmt::format("{}: unknown key", path(key)));
    }
    return {};
  }

  // Paths grow with nesting. A bad width in the first window is reported as
  // "app.windows[0].width": "app" and "windows" are joined here, the list conversion adds "[0]",
  // and the window's own reader adds "width".
  std::string path(std::string_view key) const {
    return where_.empty() ? std::string(key) : fmt::format("{}.{}", where_, key);
  }

 private:
  void fail_at(std::string_view key, std::string_view what) {
    if (!error_) error_ = Error{fmt::format("{}: {}", key.empty() ? where_ : path(key), what)};
  }

  // Held by reference, so the JSON value must outlive the reader.
  const json& object_;
  std::string where_;
  std::set<std::string, std::less<>> known_;
  std::optional<Error> error_;

 public:
  // Each convert() overload checks the form of v before storing it, and uses at, the full path of
  // the value, to begin its messages. Nothing is coerced: 1 or "true" is not a flag, and null is
  // refused by the plain types.
  static Result<void> convert(const json& v, bool& out, const std::string& at) {
    if (!v.is_boolean()) return fail(at + ": expected true or false");
    out = v.get<bool>();
    return {};
  }
  static Result<void> convert(const json& v, double& out, const std::string& at) {
    if (!v.is_number()) return fail(at + ": expected a number");
    out = v.get<double>();
    return {};
  }
  static Result<void> convert(const json& v, std::uint8_t& out, const std::string& at) {
    // The JSON parser stores whole numbers from zero up as unsigned, so -1 and 1.0 both fail the
    // first test. The range is checked on 64 bits, before the cast could turn 256 into 0.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
      return fail(at + ": expected an integer from 0 to 255");
    }
    out = static_cast<std::uint8_t>(v.get<std::uint64_t>());
    return {};
  }
  static Result<void> convert(const json& v, std::string& out, const std::string& at) {
    if (!v.is_string()) return fail(at + ": expected a text");
    out = v.get<std::string>();
    return {};
  }
  // Takes any value, null included, without looking inside. parse_config uses it to lift out whole
  // sections that get their own reader afterwards.
  static Result<void> convert(const json& v, json& out, const std::string&) {
    out = v;
    return {};
  }
  // Null means the same as leaving the key out of a fresh record. Otherwise the value is converted
  // into a new T and moved in only on success, so a failed conversion leaves out unchanged.
  template <class T>
  static Result<void> convert(const json& v, std::optional<T>& out, const std::string& at) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    if (auto ok = convert(v, value, at); !ok) return ok;
    out = std::move(value);
    return {};
  }
  // The list replaces what out held. Each element starts from a default T, so a window in the list
  // gets the defaults for its missing keys. On a bad element out keeps the ones before it, and the
  // caller must drop it.
  template <class T>
  static Result<void> convert(const json& v, std::vector<T>& out, const std::string& at) {
    if (!v.is_array()) return fail(at + ": expected a list");
    out.clear();
    for (std::size_t i = 0; i < v.size(); ++i) {
      T value{};
      if (auto ok = convert(v[i], value, fmt::format("{}[{}]", at, i)); !ok) return ok;
      out.push_back(std::move(value));
    }
    return {};
  }
  static Result<void> convert(const json& v, std::array<std::uint8_t, 16>& out,
                              const std::string& at) {
    std::vector<std::uint8_t> bytes;
    if (auto ok = convert(v, bytes, at); !ok) return ok;
    // The length must be checked before the copy, which would otherwise write past the end of the
    // array.
    if (bytes.size() != 16) return fail(at + ": expected 16 bytes");
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return {};
  }
  static Result<void> convert(const json& v, std::map<std::string, std::string, std::less<>>& out,
                              const std::string& at) {
    if (!v.is_object()) return fail(at + ": expected an object");
    // Entries are added to the map without clearing it first, and a key already there is
    // overwritten.
    for (const auto& [key, value] : v.items()) {
      if (!value.is_string()) return fail(fmt::format("{}.{}: expected a text", at, key));
      out[key] = value.get<std::string>();
    }
    return {};
  }
  static Result<void> convert(const json& v, std::map<std::string, json>& out,
                              const std::string& at) {
    if (!v.is_object()) return fail(at + ": expected an object");
    // The settings blocks are stored unread, so unknown keys inside a plug-in's block are not
    // refused here.
    for (const auto& [key, value] : v.items()) out[key] = value;
    return {};
  }

  // Matches the text exactly, so "Dark" is not "dark". A value that is not a text falls through to
  // the same message, which lists the permitted names in table order, such as: expected one of
  // "light", "dark".
  template <class E, std::size_t N>
  static Result<void> convert_enum(const json& v, E& out, const std::string& at,
                                   const std::pair<const char*, E> (&names)[N]) {
    if (v.is_string()) {
      for (const auto& [name, value] : names) {
        if (v.get<std::string>() == name) {
          out = value;
          return {};
        }
      }
    }
    std::string expected;
    for (const auto& [name, value] : names) {
      expected += expected.empty() ? "" : ", ";
      expected += fmt::format("\"{}\"", name);
    }
    return fail(fmt::format("{}: expected one of {}", at, expected));
  }
  static Result<void> convert(const json& v, Theme& out, const std::string& at) {
    static const std::pair<const char*, Theme> names[] = {{"light", Theme::Light},
                                                          {"dark", Theme::Dark}};
    return convert_enum(v, out, at, names);
  }
  static Result<void> convert(const json& v, TitleBarStyle& out, const std::string& at) {
    static const std::pair<const char*, TitleBarStyle> names[] = {
        {"visible", TitleBarStyle::Visible},
        {"transparent", TitleBarStyle::Transparent},
        {"overlay", TitleBarStyle::Overlay}};
    return convert_enum(v, out, at, names);
  }
  static Result<void> convert(const json& v, ScrollBarStyle& out, const std::string& at) {
    static const std::pair<const char*, ScrollBarStyle> names[] = {
        {"default", ScrollBarStyle::Default}, {"fluentOverlay", ScrollBarStyle::FluentOverlay}};
    return convert_enum(v, out, at, names);
  }
  static Result<void> convert(const json& v, BackgroundThrottling& out, const std::string& at) {
    static const std::pair<const char*, BackgroundThrottling> names[] = {
        {"disabled", BackgroundThrottling::Disabled},
        {"suspend", BackgroundThrottling::Suspend},
        {"throttle", BackgroundThrottling::Throttle}};
    return convert_enum(v, out, at, names);
  }
  static Result<void> convert(const json& v, Pattern& out, const std::string& at) {
    static const std::pair<const char*, Pattern> names[] = {{"brownfield", Pattern::Brownfield},
                                                            {"isolation", Pattern::Isolation}};
    return convert_enum(v, out, at, names);
  }

  // A missing member keeps the value already in out. A dmg windowSize of {"width": 700} therefore
  // gives 700 by 400, the height coming from the default in DmgLayout.
  static Result<void> convert(const json& v, LogicalSize& out, const std::string& at) {
    Reader r(v, at);
    r.get("width", out.width);
    r.get("height", out.height);
    return r.finish();
  }
  static Result<void> convert(const json& v, LogicalPosition& out, const std::string& at) {
    Reader r(v, at);
    r.get("x", out.x);
    r.get("y", out.y);
    return r.finish();
  }
  // A colour is "#rrggbb", "#rrggbbaa" or a list [r, g, b] / [r, g, b, a].
  static Result<void> convert(const json& v, Rgba& out, const std::string& at) {
    const auto bad = [&] {
      return fail(at + ": expected a colour \"#rrggbb\", \"#rrggbbaa\" or [r, g, b, a]");
    };
    if (v.is_string()) {
      const std::string text = v.get<std::string>();
      // Length 7 or 9 leaves three or four whole pairs after the "#", so the loop below never
      // writes past parts[3].
      if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return bad();
      std::uint8_t parts[4] = {0, 0, 0, 255};
      // For "#ff8000" the pairs at 1, 3 and 5 give 255, 128 and 0, and parts[3] stays at 255,
      // fully opaque.
      for (std::size_t i = 1, k = 0; i < text.size(); i += 2, ++k) {
        const std::string pair = text.substr(i, 2);
        // Needed because stoul alone would accept a sign or leading space, as in "+f", and would
        // throw on a pair without digits.
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return bad();
        parts[k] = static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
      }
      out = {parts[0], parts[1], parts[2], parts[3]};
      return {};
    }
    std::vector<std::uint8_t> parts;
    // The length is tested first, so parts has at least three elements when it is indexed below.
    // An element's own error is replaced by the general colour message.
    if (!v.is_array() || (v.size() != 3 && v.size() != 4) || !convert(v, parts, at)) return bad();
    out = {parts[0], parts[1], parts[2], parts.size() == 4 ? parts[3] : std::uint8_t{255}};
    return {};
  }
  static Result<void> convert(const json& v, PreventOverflow& out, const std::string& at) {
    if (v.is_boolean()) {
      out = v.get<bool>();
      return {};
    }
    // Anything but a flag is tried as a margin, and a side left out of it is 0. The inner error is
    // dropped for one that names both permitted forms.
    LogicalSize margin;
    if (auto ok = convert(v, margin, at); !ok) {
      return fail(at + ": expected true, false or a margin {width, height}");
    }
    out = margin;
    return {};
  }
  static Result<void> convert(const json& v, WindowEffects& out, const std::string& at) {
    Reader r(v, at);
    r.get("effects", out.effects);
    r.get("state", out.state);
    r.get("radius", out.radius);
    r.get("color", out.color);
    return r.finish();
  }
  static Result<void> convert(const json& v, AssetProtocol& out, const std::string& at) {
    Reader r(v, at);
    r.get("enable", out.enabled);
    r.get("scope", out.scope);
    return r.finish();
  }
  static Result<void> convert(const json& v, DmgLayout& out, const std::string& at) {
    Reader r(v, at);
    r.get("windowSize", out.window_size);
    r.get("appPosition", out.app_position);
    r.get("applicationFolderPosition", out.applications_folder_position);
    return r.finish();
  }
  static Result<void> convert(const json& v, WindowConfig& out, const std::string& at);
};

// This list decides which window keys exist: a member added to WindowConfig without a line here
// stays at its default, and its key is refused by finish(). Values are written straight into w, so
// it may be partly filled when this fails.
Result<void> Reader::convert(const json& v, WindowConfig& w, const std::string& at) {
  Reader r(v, at);
  r.get("label", w.label);
  r.get("create", w.create);
  r.get("url", w.url);
  r.get("userAgent", w.user_agent);
  r.get("dragDropEnabled", w.drag_drop_enabled);
  r.get("center", w.center);
  r.get("x", w.x);
  r.get("y", w.y);
  r.get("width", w.width);
  r.get("height", w.height);
  r.get("minWidth", w.min_width);
  r.get("minHeight", w.min_height);
  r.get("maxWidth", w.max_width);
  r.get("maxHeight", w.max_height);
  r.get("preventOverflow", w.prevent_overflow);
  r.get("resizable", w.resizable);
  r.get("maximizable", w.maximizable);
  r.get("minimizable", w.minimizable);
  r.get("closable", w.closable);
  r.get("title", w.title);
  r.get("fullscreen", w.fullscreen);
  r.get("focus", w.focus);
  r.get("focusable", w.focusable);
  r.get("transparent", w.transparent);
  r.get("maximized", w.maximized);
  r.get("visible", w.visible);
  r.get("decorations", w.decorations);
  r.get("alwaysOnBottom", w.always_on_bottom);
  r.get("alwaysOnTop", w.always_on_top);
  r.get("visibleOnAllWorkspaces", w.visible_on_all_workspaces);
  r.get("contentProtected", w.content_protected);
  r.get("skipTaskbar", w.skip_taskbar);
  r.get("windowClassname", w.window_classname);
  r.get("theme", w.theme);
  r.get("titleBarStyle", w.title_bar_style);
  r.get("trafficLightPosition", w.traffic_light_position);
  r.get("hiddenTitle", w.hidden_title);
  r.get("acceptFirstMouse", w.accept_first_mouse);
  r.get("tabbingIdentifier", w.tabbing_identifier);
  r.get("additionalBrowserArgs", w.additional_browser_args);
  r.get("shadow", w.shadow);
  r.get("windowEffects", w.window_effects);
  r.get("incognito", w.incognito);
  r.get("parent", w.parent);
  r.get("proxyUrl", w.proxy_url);
  r.get("zoomHotkeysEnabled", w.zoom_hotkeys_enabled);
  r.get("browserExtensionsEnabled", w.browser_extensions_enabled);
  r.get("useHttpsScheme", w.use_https_scheme);
  r.get("devtools", w.devtools);
  r.get("backgroundColor", w.background_color);
  r.get("backgroundThrottling", w.background_throttling);
  r.get("javascriptDisabled", w.javascript_disabled);
  r.get("allowLinkPreview", w.allow_link_preview);
  r.get("disableInputAccessoryView", w.disable_input_accessory_view);
  r.get("dataDirectory", w.data_directory);
  r.get("dataStoreIdentifier", w.data_store_identifier);
  r.get("scrollBarStyle", w.scroll_bar_style);
  r.get("activityName", w.activity_name);
  r.get("createdByActivityName", w.created_by_activity_name);
  r.get("requestedBySceneIdentifier", w.requested_by_scene_identifier);
  r.get("generalAutofillEnabled", w.general_autofill_enabled);
  return r.finish();
}

// Kept apart from the convert() overloads because it has a second step: once the members are read,
// each header name must appear in assets::kExtraHeaderOrder. The comparison is exact, so letter
// case counts.
Result<void> read_security(const json& v, SecurityConfig& s, const std::string& at) {
  Reader r(v, at);
  r.get("csp", s.csp);
  r.get("devCsp", s.dev_csp);
  r.get("freezePrototype", s.freeze_prototype);
  r.get("dangerousDisableAssetCspModification", s.dangerous_disable_asset_csp_modification);
  r.get("assetProtocol", s.asset_protocol);
  r.get("pattern", s.pattern);
  r.get("capabilities", s.capabilities);
  r.get("headers", s.headers);
  if (auto ok = r.finish(); !ok) return ok;
  for (const auto& [name, value] : s.headers) {
    if (std::find(assets::kExtraHeaderOrder.begin(), assets::kExtraHeaderOrder.end(), name) ==
        assets::kExtraHeaderOrder.end()) {
      return fail(fmt::format("{}.headers.{}: not a header that can be configured", at, name));
    }
  }
  return {};
}

}  // namespace

// Error paths begin with "window", as in "window.width: expected a number".
Result<WindowConfig> parse_window(const nlohmann::json& window) {
  WindowConfig w;
  if (auto ok = Reader::convert(window, w, "window"); !ok) return std::unexpected(ok.error());
  return w;
}

// Reads the document level by level, each section with its own reader, and returns at the first
// section that fails. The required texts and the uniqueness of labels are checked last, once
// everything has the right form.
Result<Config> parse_config(const nlohmann::json& document) {
  Config c;
  Reader top(document, "");
  top.get("productName", c.identity.product_name);
  top.get("version", c.identity.version);
  top.get("identifier", c.identity.identifier);
  top.get("mainBinaryName", c.identity.main_binary_name);
  top.get("plugins", c.plugins);

  // Starting from empty objects lets a missing section pass as one with no keys, which keeps the
  // defaults. A section given as null overwrites the empty object and is refused by its reader.
  json app = json::object(), build = json::object(), bundle = json::object();
  top.get("app", app);
  top.get("build", build);
  top.get("bundle", bundle);
  // Unknown top-level keys are reported here, before any fault inside a section.
  if (auto ok = top.finish(); !ok) return std::unexpected(ok.error());

  Reader a(app, "app");
  a.get("windows", c.app.windows);
  json security = json::object();
  a.get("security", security);
  a.get("trayIcon", c.app.tray_icon);
  a.get("macOSPrivateApi", c.app.macos_private_api);
  a.get("withGlobalBridge", c.app.with_global_bridge);
  if (auto ok = a.finish(); !ok) return std::unexpected(ok.error());
  if (auto ok = read_security(security, c.app.security, "app.security"); !ok) {
    return std::unexpected(ok.error());
  }

  Reader b(build, "build");
  b.get("frontendDist", c.build.frontend_dist);
  b.get("devUrl", c.build.dev_url);
  if (auto ok = b.finish(); !ok) return std::unexpected(ok.error());

  Reader u(bundle, "bundle");
  json macos = json::object();
  u.get("icon", c.bundle.icon);
  u.get("macOS", macos);
  u.get("copyright", c.bundle.copyright);
  u.get("publisher", c.bundle.publisher);
  u.get("category", c.bundle.category);
  u.get("dmg", c.bundle.dmg);
  if (auto ok = u.finish(); !ok) return std::unexpected(ok.error());
  Reader m(macos, "bundle.macOS");
  m.get("minimumSystemVersion", c.bundle.macos_minimum_system_version);
  if (auto ok = m.finish(); !ok) return std::unexpected(ok.error());

  // These members start out empty, so a missing key and an empty text fail alike.
  if (c.identity.product_name.empty()) return fail("productName: required");
  if (c.identity.version.empty()) return fail("version: required");
  if (c.identity.identifier.empty()) return fail("identifier: required");
  std::set<std::string_view> labels;
  for (const auto& window : c.app.windows) {
    // Windows without a label are all called "main", so two of them in one document fail here. The
    // set holds views into c.app.windows, which must not change while it is in use.
    if (!labels.insert(window.label).second) {
      return fail(fmt::format("app.windows: duplicate window label \"{}\"", window.label));
    }
  }
  return c;
}

}  // namespace mirel::config
