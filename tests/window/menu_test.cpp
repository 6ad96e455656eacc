// The application menu model: structure, texts with their mnemonics, shortcuts by kind.
#include "window/menu.hpp"

#include <gtest/gtest.h>

namespace mirel::window {
namespace {

using platform::kAlt;
using platform::kControl;
using platform::kPrimary;
using platform::kShift;
using platform::MenuItemKind;
using platform::Shortcut;
using K = MenuItemKind;

// A single & marks the next letter, && stands for a literal ampersand, and GTK needs each
// underscore of the text doubled. "&&&Save" reads as a literal & followed by a marked S, giving
// "&Save" on screen and "&_Save" for GTK.
TEST(MenuText, MnemonicMarkers) {
  const struct {
    const char* stored;
    const char* shown;
    const char* gtk;
  } cases[] = {
      {"&Copy", "Copy", "_Copy"},
      {"C&lose Window", "Close Window", "C_lose Window"},
      {"Select &All", "Select All", "Select _All"},
      {"Cu&t", "Cut", "Cu_t"},
      {"Undo", "Undo", "Undo"},
      {"Salt && Pepper", "Salt & Pepper", "Salt & Pepper"},
      {"&&&Save", "&Save", "&_Save"},
      {"Trailing &", "Trailing ", "Trailing _"},
      {"snake_case", "snake_case", "snake__case"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::display_text(c.stored), c.shown) << c.stored;
    EXPECT_EQ(platform::gtk_mnemonic_text(c.stored), c.gtk) << c.stored;
  }
}

// Texts with a stored mnemonic claim their letters first; the others then take their first free
// letter or digit, ignoring case. In "stored ones first", Copy holds c and Cut holds t, so Close
// moves on to l. With "ab", "ba", "a", both letters are gone by the third text, which stays
// unmarked.
TEST(MenuText, EveryEntryOfAMenuGetsAGtkMnemonic) {
  const struct {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::string> gtk;
  } cases[] = {
      {"menu bar",
       {"Mirel", "File", "Edit", "View", "Window"},
       {"_Mirel", "_File", "_Edit", "_View", "_Window"}},
      // A stored mnemonic keeps its letter, also when a text before it would take that letter.
      {"stored ones first", {"Close", "&Copy", "Cu&t"}, {"C_lose", "_Copy", "Cu_t"}},
      {"case aside", {"Find", "find more"}, {"_Find", "f_ind more"}},
      {"no free letter", {"ab", "ba", "a"}, {"_ab", "_ba", "a"}},
      {"marks and escapes are not letters", {"&&x_y", "_x"}, {"&_x__y", "__x"}},
      {"an underscore of the text stays one", {"snake_case"}, {"_snake__case"}},
      {"digits count", {"1 Page", "2 Pages"}, {"_1 Page", "_2 Pages"}},
      {"nothing to take", {"", "..."}, {"", "..."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::gtk_mnemonic_texts(c.stored), c.gtk) << c.name;
  }
}

// Menu texts treat & as a marker, so each ampersand of a product name has to be escaped on the way
// in. Unescaped, "A&&B" would be shown as "A&B".
TEST(MenuModel, AnAmpersandInTheProductNameIsShown) {
  const auto bar =
      default_menu("Salt & Co", {.name = "Salt & Co", .version = "0.1.0"}, MenuPlatform::Linux);
  EXPECT_EQ(platform::display_text(bar.submenus.at(0).title), "Salt & Co");
  EXPECT_EQ(platform::display_text(default_item_text(K::Quit, "Salt & Co")), "Quit Salt & Co");
  EXPECT_EQ(platform::display_text(default_item_text(K::About, "A&&B")), "About A&&B");
}

// The two platforms differ in one row: full screen takes Control with the primary modifier and f
// on macOS, and a bare F11 on Linux. Texts are compared in stored form, markers included.
TEST(MenuModel, TextsAndShortcutsByKind) {
  const struct {
    K kind;
    const char* text;
    std::optional<Shortcut> mac;
    std::optional<Shortcut> linux;
  } cases[] = {
      {K::About, "About Mirel", std::nullopt, std::nullopt},
      {K::Services, "Services", std::nullopt, std::nullopt},
      {K::Hide, "Hide Mirel", Shortcut{kPrimary, "h"}, Shortcut{kPrimary, "h"}},
      {K::HideOthers, "Hide Others", Shortcut{kAlt | kPrimary, "h"},
       Shortcut{kAlt | kPrimary, "h"}},
      {K::ShowAll, "Show All", std::nullopt, std::nullopt},
      {K::BringAllToFront, "Bring All to Front", std::nullopt, std::nullopt},
      {K::Quit, "Quit Mirel", Shortcut{kPrimary, "q"}, Shortcut{kPrimary, "q"}},
      {K::CloseWindow, "C&lose Window", Shortcut{kPrimary, "w"}, Shortcut{kPrimary, "w"}},
      {K::Undo, "Undo", Shortcut{kPrimary, "z"}, Shortcut{kPrimary, "z"}},
      {K::Redo, "Redo", Shortcut{kShift | kPrimary, "z"}, Shortcut{kShift | kPrimary, "z"}},
      {K::Cut, "Cu&t", Shortcut{kPrimary, "x"}, Shortcut{kPrimary, "x"}},
      {K::Copy, "&Copy", Shortcut{kPrimary, "c"}, Shortcut{kPrimary, "c"}},
      {K::Paste, "&Paste", Shortcut{kPrimary, "v"}, Shortcut{kPrimary, "v"}},
      {K::SelectAll, "Select &All", Shortcut{kPrimary, "a"}, Shortcut{kPrimary, "a"}},
      {K::Minimize, "&Minimize", Shortcut{kPrimary, "m"}, Shortcut{kPrimary, "m"}},
      {K::Zoom, "Zoom", std::nullopt, std::nullopt},
      {K::ToggleFullScreen, "Toggle Full Screen", Shortcut{kControl | kPrimary, "f"},
       Shortcut{0, "F11"}},
      {K::Separator, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(default_item_text(c.kind, "Mirel"), c.text);
    EXPECT_EQ(default_shortcut(c.kind, MenuPlatform::MacOS), c.mac);
    EXPECT_EQ(default_shortcut(c.kind, MenuPlatform::Linux), c.linux);
  }
  // With no application name the word stays, followed by its space.
  EXPECT_EQ(default_item_text(K::Quit, ""), "Quit ");
}

// Help is expected to be present even though it has no items, and it and Window are the two
// submenus with an id.
TEST(MenuModel, DefaultMenuSubmenusAndItemsInOrder) {
  const auto bar =
      default_menu("Mirel", {.name = "Mirel", .version = "0.1.0"}, MenuPlatform::Linux);
  const struct {
    const char* title;
    const char* id;
    std::vector<K> kinds;
  } expected[] = {
      {"Mirel",
       "",
       {K::About, K::Separator, K::Services, K::Separator, K::Hide, K::HideOthers, K::Separator,
        K::Quit}},
      {"File", "", {K::CloseWindow}},
      {"Edit", "", {K::Undo, K::Redo, K::Separator, K::Cut, K::Copy, K::Paste, K::SelectAll}},
      {"View", "", {K::ToggleFullScreen}},
      {"Window", "__bridge_window_menu__", {K::Minimize, K::Zoom, K::Separator, K::CloseWindow}},
      {"Help", "__bridge_help_menu__", {}},
  };
  // Has to stop the test on a mismatch: the loop runs over the submenus of bar but indexes
  // expected with the same number, so an extra submenu would read past the array.
  ASSERT_EQ(bar.submenus.size(), std::size(expected));
  for (std::size_t i = 0; i < bar.submenus.size(); ++i) {
    const auto& submenu = bar.submenus[i];
    SCOPED_TRACE(submenu.title);
    EXPECT_EQ(submenu.title, expected[i].title);
    EXPECT_EQ(submenu.id, expected[i].id);
    EXPECT_TRUE(submenu.enabled);
    // Gathers the kinds first so that one comparison covers both order and length, and a missing
    // item cannot lead to an index out of range.
    std::vector<K> kinds;
    for (const auto& item : submenu.items) kinds.push_back(item.kind);
    EXPECT_EQ(kinds, expected[i].kinds);
  }
  const auto& about = bar.submenus[0].items[0];
  // The details are optional, so this has to hold before the lines below dereference them. The
  // fields that default_menu was not given are expected to stay empty.
  ASSERT_TRUE(about.about);
  EXPECT_EQ(about.about->name, "Mirel");
  EXPECT_EQ(about.about->version, "0.1.0");
  EXPECT_FALSE(about.about->copyright);
  EXPECT_FALSE(about.about->credits);
  EXPECT_FALSE(about.about->short_version);
}

// Removing Services, Hide and HideOthers from the first submenu leaves About, three separators in
// a row and Quit; the run has to shrink to one separator.
TEST(MenuModel, ItemsADesktopCannotPerformAreLeftOutWithTheirSeparators) {
  const auto bar = default_menu("Mirel", {}, MenuPlatform::Linux);
  const std::vector<K> unsupported = {K::Services, K::Hide, K::HideOthers};
  std::vector<K> kinds;
  for (const auto& item : platform::shown_items(bar.submenus[0].items, unsupported)) {
    kinds.push_back(item.kind);
  }
  EXPECT_EQ(kinds, (std::vector<K>{K::About, K::Separator, K::Quit}));
  kinds.clear();
  // The Window submenu has none of the unsupported kinds, so it has to come back unchanged,
  // separator included.
  for (const auto& item : platform::shown_items(bar.submenus[4].items, unsupported)) {
    kinds.push_back(item.kind);
  }
  EXPECT_EQ(kinds, (std::vector<K>{K::Minimize, K::Zoom, K::Separator, K::CloseWindow}));
  // Once Hide is gone the separator has nothing to separate, so the result is empty instead of a
  // lone line.
  EXPECT_TRUE(
      platform::shown_items({{.kind = K::Separator}, {.kind = K::Hide}}, unsupported).empty());
}

}  // namespace
}  // namespace mirel::window
