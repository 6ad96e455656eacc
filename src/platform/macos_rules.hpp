// The arithmetic and tables of the macOS backend that need no Apple headers: the bundle's
// Info.plist text, points to physical pixels and AppKit's bottom-left screen origin to the
// top-left one the rest of the program uses, the menu items' AppKit actions and key equivalents,
// the window's style mask and the enclosing .app of an executable. The .mm files use these;
// they are compiled and tested on every system. Any thread: pure functions over values.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/menu.hpp"
#include "platform/window.hpp"

namespace mirel::platform::macos {

// What the bundle's Info.plist says about the program.
struct BundleInfo {
  std::string identifier;    // CFBundleIdentifier, reverse-DNS
  std::string name;          // CFBundleName (at most 15 characters are shown in places)
  std::string display_name;  // CFBundleDisplayName
  std::string executable;    // CFBundleExecutable: the file in Contents/MacOS
  std::string version;       // CFBundleShortVersionString and CFBundleVersion
  std::string minimum_system_version = "11.0";  // LSMinimumSystemVersion
  std::string icon_file;  // CFBundleIconFile in Contents/Resources; empty: none
  std::string copyright;  // NSHumanReadableCopyright; empty: none
  // App Transport Security's local networking exception (NSAllowsLocalNetworking): without it a
  // page on http://127.0.0.1 is refused and the window stays blank. Only builds that are not
  // Release and load such a page (the demo origin, the tests' local servers) have it.
  bool allow_local_networking = false;
};

// The text as XML character data: & < > " ' escaped. Control characters other than tab, line
// feed and carriage return cannot appear in XML 1.0 and are dropped.
std::string xml_text(std::string_view text);

// The whole Info.plist (XML property list) of an application bundle, high-resolution capable.
std::string info_plist(const BundleInfo& info);

// AppKit's screen space has its origin at the bottom left of the primary screen with y going up;
// the program's has it at the top left with y going down. `primary_height` is the primary
// screen's height in points. The same flip turns a rectangle either way.
Rect flip_rect(const Rect& rect, double primary_height);
Position flip_point(Position point, double primary_height);

// Points to physical pixels: every coordinate times the backing scale factor.
Rect to_physical(const Rect& points, double scale);

// The bottom-left origin, in AppKit's screen space, of a frame of `height` points whose top left
// corner is to be at `top_left` (the program's space, points).
Position frame_origin_for_top_left(Position top_left, double height, double primary_height);

// The frame, in AppKit's screen space, that a window of `frame` gets when it takes `size` and
// keeps its top-left corner where it is (AppKit itself keeps the bottom-left origin).
Rect frame_keeping_top_left(const Rect& frame, Size size);

// NSWindowStyleMask bits for a window spec: titled, closable, miniaturizable and resizable as
// asked; no decorations is borderless (0; the backend's window class still becomes key and
// main, which a borderless NSWindow does not by itself). Values as AppKit defines them.
inline constexpr std::uint64_t kStyleTitled = 1u << 0;
inline constexpr std::uint64_t kStyleClosable = 1u << 1;
inline constexpr std::uint64_t kStyleMiniaturizable = 1u << 2;
inline constexpr std::uint64_t kStyleResizable = 1u << 3;
std::uint64_t window_style_mask(const WindowSpec& spec);

// NSEventModifierFlags as AppKit defines them.
inline constexpr std::uint64_t kModShift = 1u << 17;
inline constexpr std::uint64_t kModControl = 1u << 18;
inline constexpr std::uint64_t kModOption = 1u << 19;
inline constexpr std::uint64_t kModCommand = 1u << 20;

// Who receives a predefined item's action: the first responder (nil target: editing actions,
// window actions on the key window) or the application object itself.
enum class ActionTarget { FirstResponder, Application };

struct ItemAction {
  std::string_view selector;  // an AppKit action, e.g. "copy:"
  ActionTarget target = ActionTarget::FirstResponder;
};

// The AppKit action of a predefined item; none for Separator and Services (a submenu the system
// fills) and for About, which the backend opens itself to pass the About options.
std::optional<ItemAction> item_action(MenuItemKind kind);

// A menu item's key equivalent: the key as UTF-8 text (AppKit's function-key characters for
// F1-F24, arrows and the like) and the modifier mask.
struct KeyEquivalent {
  std::string key;
  std::uint64_t modifiers = 0;

  friend bool operator==(const KeyEquivalent&, const KeyEquivalent&) = default;
};

// None for a key AppKit has no key equivalent for (the item then shows without one).
std::optional<KeyEquivalent> key_equivalent(const Shortcut& shortcut);

// The options of the standard About panel, in the documented order, only those present:
// "ApplicationName", "ApplicationVersion" (the version), "Version" (the short version),
// "Copyright", "Credits" (the backend makes it attributed text).
std::vector<std::pair<std::string, std::string>> about_panel_options(const AboutMetadata& about);

// The identifiers by which the application menu marks its Window and Help submenus.
inline constexpr std::string_view kWindowsMenuId = "__bridge_window_menu__";
inline constexpr std::string_view kHelpMenuId = "__bridge_help_menu__";

// The identifier of the persistent web data store named `name` (WebKit on macOS 14 and later
// names stores by UUID): the same name gives the same UUID in every run and version, so the data
// stays; a version 8 UUID made from a 128-bit FNV-1a hash of the name (names are the maker's,
// not a page's: no one chooses a collision).
std::array<unsigned char, 16> data_store_uuid(std::string_view name);

// Whether `folder` is named as an application bundle: a name ending in ".app" with something
// before it. The updater on macOS replaces only such a folder, and the release tool packs one.
bool is_app_bundle_name(const std::filesystem::path& folder);

}  // namespace mirel::platform::macos
