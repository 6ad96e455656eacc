// Menus that pages build: a plain value tree that a backend renders as a window's menu bar or as
// a context menu. The backend keeps no reference to the objects the tree was made from; each
// activatable entry carries its own callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/menu.hpp"

namespace mirel::platform {

// An icon's pixels: four bytes per pixel (RGBA), row by row.
struct MenuIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
};

struct MenuEntry {
  enum class Type { Item, Check, Icon, Predefined, Submenu };

  Type type = Type::Item;
  std::string text;  // stored form: "&" marks the mnemonic, "&&" is a literal "&"
  bool enabled = true;
  std::optional<Shortcut> shortcut;
  bool checked = false;                  // Check
  std::shared_ptr<const MenuIcon> icon;  // Icon; may be null
  MenuItem predefined;                   // Predefined: its kind, text, shortcut and metadata
  std::vector<MenuEntry> children;       // Submenu
  std::function<void()> on_activate;     // Item, Check, Icon; main thread; may be empty
};

// What a menu bar or a context menu shows, top level first.
struct MenuTree {
  std::vector<MenuEntry> entries;
};

// Sees each menu the backend puts on screen, as the widgets show it (tests and diagnostics):
// `what` is "menubar" or "popup", `window` the window's label, `rendered` a one-line text of the
// widget tree (see the backend for its form). main thread
using MenuObserver =
    std::function<void(std::string_view what, std::string_view window, const std::string& shown)>;

}  // namespace mirel::platform
