#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::platform {

// Predefined menu items: each has a fixed native action that the backend performs.
enum class MenuItemKind {
  Separator,
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  BringAllToFront,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Zoom,  // maximise / restore
  ToggleFullScreen,
};

enum Modifier : unsigned {
  kPrimary = 1u << 0,  // Command on macOS, Ctrl elsewhere
  kShift = 1u << 1,
  kAlt = 1u << 2,      // Option on macOS
  kControl = 1u << 3,  // the Control key where it differs from the primary modifier
  kSuper = 1u << 4,    // the logo key (Windows key); Command on macOS is kPrimary
};

struct Shortcut {
  unsigned modifiers = 0;
  std::string key;  // a lower-case letter, or a key name such as "F11"

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> short_version;
  std::optional<std::string> copyright;
  std::optional<std::string> credits;
};

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Separator;
  std::string text;  // stored form: "&" marks the mnemonic, "&&" is a literal "&"
  std::optional<Shortcut> shortcut;
  std::optional<AboutMetadata> about;  // About items only
};

struct Submenu {
  std::string id;  // empty, or an identifier the backend looks for (windows menu, help menu)
  std::string title;
  bool enabled = true;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

// The text shown for a stored text: a single "&" is dropped, "&&" shows one "&".
std::string display_text(std::string_view stored);

// The stored text in GTK's mnemonic syntax: "&x" becomes "_x", "&&" becomes "&", "_" is doubled.
std::string gtk_mnemonic_text(std::string_view stored);

// The texts of one menu's entries in GTK's mnemonic syntax, each with a mnemonic: its stored one,
// or else its first letter or digit that no other entry of the menu takes (case aside), as GTK
// applications give them. A text without a free letter has none. The shown texts do not change.
std::vector<std::string> gtk_mnemonic_texts(const std::vector<std::string>& stored);

// The items a backend shows: kinds it cannot perform are left out, and the separators left
// leading, trailing or doubled by that are dropped too.
std::vector<MenuItem> shown_items(const std::vector<MenuItem>& items,
                                  const std::vector<MenuItemKind>& unsupported);

}  // namespace mirel::platform
