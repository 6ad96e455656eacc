/*
 * Pins the plain-data rules of the macOS backend: property list text, frame conversion between
 * screen spaces, window style bits, menu selectors and key equivalents, About panel options, the
 * data store's UUID and the bundle name check. Each test hands values to free functions and
 * compares what comes back, so no window or application object has to exist. The tests share no
 * state and can run in any order. One of them also ties the rules to the menu that the window code
 * builds, so an item of an unmapped kind added there fails here.
 */
#include "platform/macos_rules.hpp"

#include <gtest/gtest.h>

#include "window/menu.hpp"

namespace mirel::platform::macos {
namespace {

TEST(InfoPlist, HoldsTheBundleKeysInPropertyListForm) {
  BundleInfo info{.identifier = "app.mirel.desktop",
                  .name = "Mirel",
                  .display_name = "Mirel",
                  .executable = "mirel",
                  .version = "0.1.0",
                  .icon_file = "mirel.icns"};
  EXPECT_EQ(info_plist(info),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>en</string>\n"
            "\t<key>CFBundleDisplayName</key>\n\t<string>Mirel</string>\n"
            "\t<key>CFBundleExecutable</key>\n\t<string>mirel</string>\n"
            "\t<key>CFBundleIconFile</key>\n\t<string>mirel.icns</string>\n"
            "\t<key>CFBundleIdentifier</key>\n\t<string>app.mirel.desktop</string>\n"
            "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
            "\t<key>CFBundleName</key>\n\t<string>Mirel</string>\n"
            "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
            "\t<key>CFBundleShortVersionString</key>\n\t<string>0.1.0</string>\n"
            "\t<key>CFBundleVersion</key>\n\t<string>0.1.0</string>\n"
            "\t<key>LSMinimumSystemVersion</key>\n\t<string>11.0</string>\n"
            "\t<key>NSHighResolutionCapable</key>\n\t<true/>\n"
            "\t<key>NSPrincipalClass</key>\n\t<string>NSApplication</string>\n"
            "</dict>\n</plist>\n");
}

// Without the exception App Transport Security refuses the page on http://127.0.0.1 of a
// development build: the first window stays blank.
TEST(InfoPlist, OnlyABuildThatAsksForItAllowsLocalNetworking) {
  BundleInfo info{.identifier = "a.b", .name = "M", .executable = "m", .version = "1"};
  EXPECT_EQ(info_plist(info).find("NSAppTransportSecurity"), std::string::npos);
  // The same info is used again with one field changed, so the dictionary that appears can only
  // come from this flag.
  info.allow_local_networking = true;
  EXPECT_NE(info_plist(info).find("\t<key>NSAppTransportSecurity</key>\n\t<dict>\n"
                                  "\t\t<key>NSAllowsLocalNetworking</key>\n\t\t<true/>\n"
                                  "\t</dict>\n"),
            std::string::npos);
}

TEST(InfoPlist, EscapesValuesAndLeavesOutEmptyOptionalKeys) {
  BundleInfo info{.identifier = "a.b",
                  .name = "R&D <tools>",
                  .display_name = "\"it's\"\x01",
                  .executable = "x",
                  .version = "1.0",
                  .copyright = "© 2026"};
  const std::string plist = info_plist(info);
  // The ampersand has to be escaped before the angle brackets or in the same pass; done later, it
  // would also escape the ampersands that the brackets' own escapes bring in.
  EXPECT_NE(plist.find("<string>R&amp;D &lt;tools&gt;</string>"), std::string::npos);
  // The trailing \x01 must vanish, because XML 1.0 cannot hold that character even as a reference.
  // The closing tag directly after the last quote shows that it was dropped.
  EXPECT_NE(plist.find("<string>&quot;it&apos;s&quot;</string>"), std::string::npos);
  EXPECT_NE(plist.find("<key>NSHumanReadableCopyright</key>\n\t<string>© 2026</string>"),
            std::string::npos);
  // An unset icon file leaves out the key altogether instead of writing an empty string.
  EXPECT_EQ(plist.find("CFBundleIconFile"), std::string::npos);
}

// AppKit's origin is the bottom left: a window that grows or shrinks keeps its top edge only if
// the origin moves by the difference.
TEST(ScreenSpace, AResizedFrameKeepsItsTopLeftCorner) {
  // Height of the primary screen in points. Inside this test it hides the shortcut modifier of the
  // same name, which the key equivalent test uses.
  constexpr double kPrimary = 900;
  const Rect frame{{100, 300}, {800, 500}};  // top edge at 800 in AppKit's space
  for (const Size size : {Size{400, 200}, Size{1000, 700}, Size{800, 500}}) {
    // For 400 by 200 the origin must rise from 300 to 600, since 600 + 200 is the old top edge of
    // 800; for 1000 by 700 it drops to 100. The unchanged size must leave the frame where it is.
    const Rect next = frame_keeping_top_left(frame, size);
    EXPECT_EQ(next.size.width, size.width);
    EXPECT_EQ(next.size.height, size.height);
    // Flipping turns the top edge into y itself: 900 - 800 = 100 before and after, whatever the
    // new height.
    const Rect before = flip_rect(frame, kPrimary);
    const Rect after = flip_rect(next, kPrimary);
    EXPECT_EQ(after.position.x, before.position.x);
    EXPECT_EQ(after.position.y, before.position.y);
  }
}

TEST(ScreenSpace, FlipsBetweenBottomLeftAndTopLeftOrigins) {
  constexpr double kPrimary = 900;
  struct Case {
    Rect cocoa;
    Rect top_left;
  };
  // The flipped y is the primary height minus y minus the frame's own height: 900 - 500 - 300 =
  // 100 for the window, 900 - 900 - 1080 = -1080 for the screen above, 900 + 124 - 1024 = 0 for
  // the one on the left. The primary's height serves frames on other screens too, so negative
  // coordinates are normal results.
  const Case cases[] = {
      {{{0, 0}, {1440, 900}}, {{0, 0}, {1440, 900}}},               // the primary screen itself
      {{{100, 500}, {200, 300}}, {{100, 100}, {200, 300}}},         // a window on it
      {{{0, 900}, {1920, 1080}}, {{0, -1080}, {1920, 1080}}},       // a screen above the primary
      {{{-1280, -124}, {1280, 1024}}, {{-1280, 0}, {1280, 1024}}},  // left, bottoms not aligned
  };
  for (const auto& c : cases) {
    const Rect flipped = flip_rect(c.cocoa, kPrimary);
    EXPECT_EQ(flipped.position.x, c.top_left.position.x);
    EXPECT_EQ(flipped.position.y, c.top_left.position.y);
    EXPECT_EQ(flipped.size, c.top_left.size);
    // Placing a frame of that height at the flipped corner gives the AppKit origin back.
    const Position origin =
        frame_origin_for_top_left(flipped.position, c.cocoa.size.height, kPrimary);
    // For the window this is 900 - 100 - 300 = 500. The height is passed separately because a top
    // left corner alone does not tell where the bottom edge lies.
    EXPECT_EQ(origin.x, c.cocoa.position.x);
    EXPECT_EQ(origin.y, c.cocoa.position.y);
  }
  // A point has no height to subtract, so y is just 900 - 890 = 10.
  const Position pointer = flip_point({10, 890}, kPrimary);
  EXPECT_EQ(pointer.x, 10);
  EXPECT_EQ(pointer.y, 10);
}

TEST(ScreenSpace, PhysicalPixelsArePointsTimesTheBackingScale) {
  // Position and size are both scaled, and the sign is kept for frames left of the primary screen:
  // -10.5 points become -21 pixels.
  const Rect r = to_physical({{-10.5, 20}, {1100, 780}}, 2);
  EXPECT_EQ(r.position.x, -21);
  EXPECT_EQ(r.position.y, 40);
  EXPECT_EQ(r.size, (Size{2200, 1560}));
  EXPECT_EQ(to_physical({{3, 4}, {5, 6}}, 1).size, (Size{5, 6}));
}

TEST(WindowStyle, FollowsTheSpec) {
  WindowSpec main_window;  // Part of the shell: titled, closable, miniaturizable, resizable
  // The literal pins the values of the style constants as well as the defaults of the spec: AppKit
  // uses the four lowest bits for these styles.
  EXPECT_EQ(window_style_mask(main_window), 0b1111u);
  WindowSpec fixed;
  fixed.resizable = false;
  fixed.minimizable = false;
  EXPECT_EQ(window_style_mask(fixed), kStyleTitled | kStyleClosable);
  WindowSpec bare;
  bare.decorations = false;
  // Resizable and minimizable are still on by default here, so missing decorations must override
  // them and clear every bit.
  EXPECT_EQ(window_style_mask(bare), 0u);
}

TEST(MenuActions, EachPredefinedKindHasItsAppKitAction) {
  using enum MenuItemKind;
  struct Case {
    MenuItemKind kind;
    std::string_view selector;  // empty: none
    ActionTarget target;
  };
  // Application actions go to the application object itself; FirstResponder ones travel the
  // responder chain, so the focused view or window handles them. In the rows without a selector
  // the target is only a filler and is not compared.
  const Case cases[] = {
      {Separator, "", ActionTarget::FirstResponder},
      {About, "", ActionTarget::FirstResponder},
      {Services, "", ActionTarget::FirstResponder},
      {Hide, "hide:", ActionTarget::Application},
      {HideOthers, "hideOtherApplications:", ActionTarget::Application},
      {ShowAll, "unhideAllApplications:", ActionTarget::Application},
      {BringAllToFront, "arrangeInFront:", ActionTarget::Application},
      {Quit, "terminate:", ActionTarget::Application},
      {CloseWindow, "performClose:", ActionTarget::FirstResponder},
      {Undo, "undo:", ActionTarget::FirstResponder},
      {Redo, "redo:", ActionTarget::FirstResponder},
      {Cut, "cut:", ActionTarget::FirstResponder},
      {Copy, "copy:", ActionTarget::FirstResponder},
      {Paste, "paste:", ActionTarget::FirstResponder},
      {SelectAll, "selectAll:", ActionTarget::FirstResponder},
      {Minimize, "performMiniaturize:", ActionTarget::FirstResponder},
      {Zoom, "performZoom:", ActionTarget::FirstResponder},
      {ToggleFullScreen, "toggleFullScreen:", ActionTarget::FirstResponder},
  };
  for (const auto& c : cases) {
    const auto action = item_action(c.kind);
    SCOPED_TRACE(static_cast<int>(c.kind));
    if (c.selector.empty()) {
      EXPECT_FALSE(action.has_value());
      continue;
    }
    // Must be fatal, as the next lines dereference the optional.
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->selector, c.selector);
    EXPECT_EQ(action->target, c.target);
  }
}

TEST(KeyEquivalents, MapKeysAndModifiers) {
  struct Case {
    Shortcut shortcut;
    KeyEquivalent expected;
  };
  // Both kPrimary and kSuper become Command, while kControl stays Control. The letter "K" must
  // come out in lower case, because AppKit reads an upper case equivalent as including Shift.
  // Function keys lie in a row from U+F704, so Fn is U+F703 + n: F24 gives U+F703 + 0x18 = U+F71B.
  // Delete is the forward delete key and must not share a character with BackSpace.
  const Case cases[] = {
      {{kPrimary, "h"}, {"h", kModCommand}},
      {{kAlt | kPrimary, "h"}, {"h", kModOption | kModCommand}},
      {{kShift | kPrimary, "z"}, {"z", kModShift | kModCommand}},
      {{kControl | kPrimary, "f"}, {"f", kModControl | kModCommand}},
      {{kSuper, "K"}, {"k", kModCommand}},
      {{kPrimary, "1"}, {"1", kModCommand}},
      {{kPrimary, "plus"}, {"+", kModCommand}},
      {{kPrimary, "bracketleft"}, {"[", kModCommand}},
      {{0, "F1"}, {"\xEF\x9C\x84", 0}},   // U+F704
      {{0, "F11"}, {"\xEF\x9C\x8E", 0}},  // U+F70E
      {{0, "F24"}, {"\xEF\x9C\x9B", 0}},  // U+F71B
      {{0, "Up"}, {"\xEF\x9C\x80", 0}},   // U+F700
      {{0, "Delete"}, {"\xEF\x9C\xA8", 0}},
      {{0, "BackSpace"}, {"\b", 0}},
      {{0, "Return"}, {"\r", 0}},
      {{0, "Escape"}, {"\x1b", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortcut.key);
    EXPECT_EQ(key_equivalent(c.shortcut), c.expected);
  }
  // Keys AppKit has no equivalent for.
  for (const char* key : {"F0", "F25", "F1x", "MediaPlay", ""}) {
    SCOPED_TRACE(key);
    // F0 and F25 lie just outside the accepted range, and "F1x" must not pass as F1 with the rest
    // ignored. The result is an empty optional, not an equivalent with an empty key.
    EXPECT_EQ(key_equivalent(Shortcut{0, key}), std::nullopt);
  }
}

// The application menu as the shell builds it for macOS: every item either has an action or is
// one the backend renders itself, and every shortcut has a key equivalent.
TEST(MenuActions, CoverTheApplicationMenu) {
  const MenuBar bar = window::default_menu("Mirel", AboutMetadata{}, window::MenuPlatform::MacOS);
  // Fatal, because submenus 4 and 5 are indexed below.
  ASSERT_EQ(bar.submenus.size(), 6u);
  int services = 0;
  for (const auto& submenu : bar.submenus) {
    for (const auto& item : submenu.items) {
      using enum MenuItemKind;
      if (item.kind == Services) ++services;
      const bool own = item.kind == Separator || item.kind == About || item.kind == Services;
      // Checks both directions: an ordinary item without an action fails, and so does an action
      // given to one of the three kinds that have none.
      EXPECT_EQ(item_action(item.kind).has_value(), !own) << item.text;
      if (item.shortcut) {
        EXPECT_TRUE(key_equivalent(*item.shortcut).has_value()) << item.text;
      }
    }
  }
  EXPECT_EQ(services, 1);
  EXPECT_EQ(bar.submenus[4].id, kWindowsMenuId);
  EXPECT_EQ(bar.submenus[5].id, kHelpMenuId);
  // The menu builder and the macOS rules name these ids separately; the names must keep the same
  // values, or the submenus would no longer match by id.
  EXPECT_EQ(window::kWindowMenuId, kWindowsMenuId);
  EXPECT_EQ(window::kHelpMenuId, kHelpMenuId);
}

TEST(AboutPanel, PassesOnlyThePresentOptionsInOrder) {
  using Options = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(about_panel_options({}), Options{});
  EXPECT_EQ(about_panel_options({.name = "Mirel", .version = "0.1.0"}),
            (Options{{"ApplicationName", "Mirel"}, {"ApplicationVersion", "0.1.0"}}));
  // The version goes under "ApplicationVersion" and the short version under "Version", a pair that
  // is easy to swap. Comparing vectors of pairs checks the order too.
  EXPECT_EQ(about_panel_options({.name = "M",
                                 .version = "1.2.3",
                                 .short_version = "1.2",
                                 .copyright = "c",
                                 .credits = "k"}),
            (Options{{"ApplicationName", "M"},
                     {"ApplicationVersion", "1.2.3"},
                     {"Version", "1.2"},
                     {"Copyright", "c"},
                     {"Credits", "k"}}));
}

// The store's identity must outlive the process and every update: a UUID that changed would
// lose the user's data.
TEST(DataStore, EachNameHasItsOwnLastingUuid) {
  const auto a = data_store_uuid("app.mirel.desktop");
  // A second call with the same name must agree, so nothing random or time-based may enter the
  // UUID.
  EXPECT_EQ(a, data_store_uuid("app.mirel.desktop"));
  EXPECT_NE(a, data_store_uuid("app.mirel.desktop2"));
  EXPECT_NE(data_store_uuid(""), data_store_uuid("a"));
  for (const auto& uuid : {a, data_store_uuid("")}) {
    // The version is the high half of byte 6 and the variant the top two bits of byte 8. In the
    // value pinned below these bytes are 83 and 95: 0x83 >> 4 is 8, and 0x95 & 0xc0 is 0x80.
    EXPECT_EQ(uuid[6] >> 4, 8);       // version 8
    EXPECT_EQ(uuid[8] & 0xc0, 0x80);  // RFC 4122 variant
  }
  // Pinned: a change of the hash would move every user's data to a new, empty store.
  const std::array<unsigned char, 16> pinned = data_store_uuid("app.mirel.desktop");
  std::string hex;
  for (unsigned char b : pinned) {
    constexpr char kDigits[] = "0123456789abcdef";
    // High half first, and both digits are written even for small bytes: 0x05 gives "05". Sixteen
    // bytes therefore make 32 digits.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex, "9fc25df2b145830595facca85b477491");  // FNV-1a 128 of the name, computed apart
}

TEST(AppBundle, IsRecognisedByItsName) {
  struct Case {
    const char* folder;
    bool bundle;
  };
  // The decision rests on the last path component alone: one trailing slash is ignored, a relative
  // name will do, something must stand before ".app", and the suffix is matched with its case.
  const Case cases[] = {
      {"/Applications/Mirel.app", true},
      {"/Applications/Mirel.app/", true},
      {"/Users/a/My Apps/Mirel 2.app", true},
      {"Mirel.app", true},
      {"/Applications/.app", false},
      {"/Applications/Mirel", false},
      {"/Applications/Mirel.apps", false},
      {"/Applications/Mirel.APP", false},
      {"/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(is_app_bundle_name(c.folder), c.bundle);
  }
}

}  // namespace
}  // namespace mirel::platform::macos
