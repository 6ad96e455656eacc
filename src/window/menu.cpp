#include "window/menu.hpp"

#include <string>

namespace mirel::window {

using platform::MenuItem;
using platform::MenuItemKind;
using platform::Shortcut;

namespace {

// The name as a stored text: an "&" in a product's name is a letter of it, not a mnemonic marker.
std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '&' ? std::string("&&") : std::string(1, c);
  return out;
}

}  // namespace

std::string default_item_text(MenuItemKind kind, std::string_view name) {
  const std::string app_name = literal(name);
  switch (kind) {
    case MenuItemKind::Separator:
      return "";
    case MenuItemKind::About:
      return "About " + app_name;
    case MenuItemKind::Hide:
      return "Hide " + app_name;
    case MenuItemKind::Quit:
      return "Quit " + app_name;
    case MenuItemKind::Services:
      return "Services";
    case MenuItemKind::HideOthers:
      return "Hide Others";
    case MenuItemKind::ShowAll:
      return "Show All";
    case MenuItemKind::BringAllToFront:
      return "Bring All to Front";
    case MenuItemKind::CloseWindow:
      return "C&lose Window";
    case MenuItemKind::Undo:
      return "Undo";
    case MenuItemKind::Redo:
      return "Redo";
    case MenuItemKind::Cut:
      return "Cu&t";
    case MenuItemKind::Copy:
      return "&Copy";
    case MenuItemKind::Paste:
      return "&Paste";
    case MenuItemKind::SelectAll:
      return "Select &All";
    case MenuItemKind::Minimize:
      return "&Minimize";
    case MenuItemKind::Zoom:
      return "Zoom";
    case MenuItemKind::ToggleFullScreen:
      return "Toggle Full Screen";
  }
  return "";
}

std::optional<Shortcut> default_shortcut(MenuItemKind kind, MenuPlatform target) {
  using platform::kAlt;
  using platform::kControl;
  using platform::kPrimary;
  using platform::kShift;
  // Keys are lower-case, and Shift is given as a modifier: Redo is "z" with kShift added to the
  // Undo combination, not "Z".
  switch (kind) {
    case MenuItemKind::Copy:
      return Shortcut{kPrimary, "c"};
    case MenuItemKind::Cut:
      return Shortcut{kPrimary, "x"};
    case MenuItemKind::Paste:
      return Shortcut{kPrimary, "v"};
    case MenuItemKind::SelectAll:
      return Shortcut{kPrimary, "a"};
    case MenuItemKind::Undo:
      return Shortcut{kPrimary, "z"};
    case MenuItemKind::Redo:
      return Shortcut{kShift | kPrimary, "z"};
    case MenuItemKind::Minimize:
      return Shortcut{kPrimary, "m"};
    case MenuItemKind::ToggleFullScreen:
      // The one case that depends on the target; 0 means that F11 is pressed without modifiers.
      if (target == MenuPlatform::Linux) return Shortcut{0, "F11"};
      return Shortcut{kControl | kPrimary, "f"};
    case MenuItemKind::Hide:
      return Shortcut{kPrimary, "h"};
    case MenuItemKind::HideOthers:
      return Shortcut{kAlt | kPrimary, "h"};
    case MenuItemKind::CloseWindow:
      return Shortcut{kPrimary, "w"};
    case MenuItemKind::Quit:
      return Shortcut{kPrimary, "q"};
    // Kinds such as Separator, About, Services and Zoom have no shortcut. A new kind also ends
    // here silently until it gets a case of its own.
    default:
      return std::nullopt;
  }
}

// Leaves the about data empty even for the About kind; default_menu adds it afterwards.
MenuItem predefined(MenuItemKind kind, std::string_view app_name, MenuPlatform target) {
  return MenuItem{.kind = kind,
                  .text = default_item_text(kind, app_name),
                  .shortcut = default_shortcut(kind, target),
                  .about = std::nullopt};
}

platform::MenuBar default_menu(std::string_view app_name, const platform::AboutMetadata& about,
                               MenuPlatform target) {
  auto item = [&](MenuItemKind kind) { return predefined(kind, app_name, target); };
  MenuItem about_item = item(MenuItemKind::About);
  about_item.about = about;
  const MenuItem separator = item(MenuItemKind::Separator);

  platform::MenuBar bar;
  bar.submenus.push_back({.id = "",
                          .title = literal(app_name),
                          .items = {about_item, separator, item(MenuItemKind::Services), separator,
                                    item(MenuItemKind::Hide), item(MenuItemKind::HideOthers),
                                    separator, item(MenuItemKind::Quit)}});
  bar.submenus.push_back({.id = "", .title = "File", .items = {item(MenuItemKind::CloseWindow)}});
  bar.submenus.push_back({.id = "",
                          .title = "Edit",
                          .items = {item(MenuItemKind::Undo), item(MenuItemKind::Redo), separator,
                                    item(MenuItemKind::Cut), item(MenuItemKind::Copy),
                                    item(MenuItemKind::Paste), item(MenuItemKind::SelectAll)}});
  bar.submenus.push_back(
      {.id = "", .title = "View", .items = {item(MenuItemKind::ToggleFullScreen)}});
  bar.submenus.push_back({.id = std::string(kWindowMenuId),
                          .title = "Window",
                          .items = {item(MenuItemKind::Minimize), item(MenuItemKind::Zoom),
                                    separator, item(MenuItemKind::CloseWindow)}});
  bar.submenus.push_back({.id = std::string(kHelpMenuId), .title = "Help", .items = {}});
  return bar;
}

}  // namespace mirel::window
