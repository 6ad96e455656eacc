// The compiled-in configuration: the read-only settings record and its window record, and the
// build context that carries them with the asset table, the default window icon, the package
// information and the grant table. Everything here is produced at build time by tools/gen from
// app/ and shell/; nothing is read from disk at start.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace mirel::config {

// Logical units: points, not device pixels.
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

// preventOverflow: either a flag or a margin kept free at the screen's edges.
using PreventOverflow = std::variant<bool, LogicalSize>;

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;  // "followsWindowActiveState", "active", "inactive"
  std::optional<double> radius;
  std::optional<Rgba> color;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// One window. Default-constructed, it carries the values that apply to keys left out of the
// configuration. Member names follow the configuration's key names.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  // The window address as configured: an http(s) address, an address on another scheme, or a
  // path inside the built-in assets. See window_address() for what is loaded.
  std::string url = "index.html";
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Mirel";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

// What a window address designates.
enum class WindowUrlKind {
  External,        // http or https: loaded as is
  CustomProtocol,  // any other scheme
  App,             // a path inside the built-in assets
};

struct WindowAddress {
  WindowUrlKind kind = WindowUrlKind::App;
  std::string address;  // what the web view loads (App paths under bridge://localhost/)
  friend bool operator==(const WindowAddress&, const WindowAddress&) = default;
};

// Classifies and normalises a window address. Text that starts like an absolute address
// ("scheme:") must parse as one: a malformed address fails with the parser's text rather than
// being taken for an asset path. Any thread.
Result<WindowAddress> window_address(std::string_view url);

struct AssetProtocol {
  bool enabled = false;
  std::vector<std::string> scope;  // file scope; empty
  friend bool operator==(const AssetProtocol&, const AssetProtocol&) = default;
};

enum class Pattern { Brownfield, Isolation };

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  AssetProtocol asset_protocol;
  Pattern pattern = Pattern::Brownfield;
  std::vector<nlohmann::json> capabilities;  // inline capabilities
  // Extra response headers on built-in assets, by header name (see assets::kExtraHeaderOrder).
  std::map<std::string, std::string, std::less<>> headers;
  friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<nlohmann::json> tray_icon;
  bool macos_private_api = false;
  bool with_global_bridge = false;
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

struct BuildConfig {
  std::string frontend_dist;  // relative to the configuration, as written
  std::optional<std::string> dev_url;
  friend bool operator==(const BuildConfig&, const BuildConfig&) = default;
};

struct DmgLayout {
  LogicalSize window_size{660, 400};
  LogicalPosition app_position{180, 170};
  LogicalPosition applications_folder_position{480, 170};
  friend bool operator==(const DmgLayout&, const DmgLayout&) = default;
};

struct BundleConfig {
  std::vector<std::string> icon;
  std::optional<std::string> macos_minimum_system_version;
  std::optional<std::string> copyright;
  std::optional<std::string> publisher;
  std::optional<std::string> category;
  DmgLayout dmg;
  friend bool operator==(const BundleConfig&, const BundleConfig&) = default;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  friend bool operator==(const Identity&, const Identity&) = default;
};

struct Config {
  Identity identity;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  // Plug-in name -> its settings block; a plug-in without an entry gets none.
  std::map<std::string, nlohmann::json> plugins;
  friend bool operator==(const Config&, const Config&) = default;
};

// Reads a configuration document in the configuration's own key names. Unknown keys and values
// of the wrong form are errors naming the key. Used by the build-time generator and at start.
// Any thread.
Result<Config> parse_config(const nlohmann::json& document);
Result<WindowConfig> parse_window(const nlohmann::json& window);

}  // namespace mirel::config
