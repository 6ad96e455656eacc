// The main window and the application menu: the platform-neutral menu model with its texts and
// shortcuts, and the mapping from a window's configuration to what the platform creates.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/menu.hpp"

namespace mirel::window {

enum class MenuPlatform { MacOS, Linux };

// The menus of the system the program was built for.
#if defined(__APPLE__)
inline constexpr MenuPlatform kHostMenuPlatform = MenuPlatform::MacOS;
#else
inline constexpr MenuPlatform kHostMenuPlatform = MenuPlatform::Linux;
#endif

inline constexpr std::string_view kWindowMenuId = "__bridge_window_menu__";
inline constexpr std::string_view kHelpMenuId = "__bridge_help_menu__";

// The stored text of a predefined item when none is given. About, Hide and Quit name the
// application ("About Mirel"); an empty name leaves the bare word and a space.
std::string default_item_text(platform::MenuItemKind kind, std::string_view app_name);

// The shortcut of a predefined item on `target`: Command there becomes Ctrl on Linux, and full
// screen is F11 there.
std::optional<platform::Shortcut> default_shortcut(platform::MenuItemKind kind,
                                                   MenuPlatform target);

platform::MenuItem predefined(platform::MenuItemKind kind, std::string_view app_name,
                              MenuPlatform target);

inline constexpr std::string_view kCheckForUpdatesText = "Check for Updates…";

// The application menu: the product's submenu, then File, Edit, View, Window and Help. With
// `check_for_updates`, the product's submenu has "Check for Updates…" right after About, which
// runs it.
platform::MenuBar default_menu(std::string_view app_name, const platform::AboutMetadata& about,
                               MenuPlatform target, std::function<void()> check_for_updates = {});

}  // namespace mirel::window
