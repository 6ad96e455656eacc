/*
 * Checks how configuration JSON becomes typed values and how bad input is refused. Single windows
 * go through parse_window and are measured against a default-constructed WindowConfig; whole
 * documents go through parse_config, whose errors must begin with the path of the offending key.
 * Window addresses are classified from plain strings, without any configuration around them. The
 * parsers return results, so a test asserts success before it reads a value. The tests share no
 * state and can run in any order.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

namespace mirel::config {
namespace {

using nlohmann::json;

// The defaults live in the struct, and parsing must leave them alone for keys that are not given.
// Both sides are checked here.
TEST(WindowConfig, DefaultsAreTheOmittedKeyValues) {
  const WindowConfig w;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Visible);
  EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::Default);

  // The pointer to member lets one loop read the same field from the default object and from the
  // parsed one. A new flag needs a row with its key, member and default.
  struct Flag {
    const char* key;
    bool WindowConfig::*member;
    bool on;
  } flags[] = {
      {"create", &WindowConfig::create, true},
      {"dragDropEnabled", &WindowConfig::drag_drop_enabled, true},
      {"resizable", &WindowConfig::resizable, true},
      {"maximizable", &WindowConfig::maximizable, true},
      {"minimizable", &WindowConfig::minimizable, true},
      {"closable", &WindowConfig::closable, true},
      {"focus", &WindowConfig::focus, true},
      {"focusable", &WindowConfig::focusable, true},
      {"visible", &WindowConfig::visible, true},
      {"decorations", &WindowConfig::decorations, true},
      {"shadow", &WindowConfig::shadow, true},
      {"allowLinkPreview", &WindowConfig::allow_link_preview, true},
      {"generalAutofillEnabled", &WindowConfig::general_autofill_enabled, true},
      {"center", &WindowConfig::center, false},
      {"fullscreen", &WindowConfig::fullscreen, false},
      {"transparent", &WindowConfig::transparent, false},
      {"maximized", &WindowConfig::maximized, false},
      {"alwaysOnBottom", &WindowConfig::always_on_bottom, false},
      {"alwaysOnTop", &WindowConfig::always_on_top, false},
      {"visibleOnAllWorkspaces", &WindowConfig::visible_on_all_workspaces, false},
      {"contentProtected", &WindowConfig::content_protected, false},
      {"skipTaskbar", &WindowConfig::skip_taskbar, false},
      {"hiddenTitle", &WindowConfig::hidden_title, false},
      {"acceptFirstMouse", &WindowConfig::accept_first_mouse, false},
      {"incognito", &WindowConfig::incognito, false},
      {"zoomHotkeysEnabled", &WindowConfig::zoom_hotkeys_enabled, false},
      {"browserExtensionsEnabled", &WindowConfig::browser_extensions_enabled, false},
      {"useHttpsScheme", &WindowConfig::use_https_scheme, false},
      {"javascriptDisabled", &WindowConfig::javascript_disabled, false},
      {"disableInputAccessoryView", &WindowConfig::disable_input_accessory_view, false},
  };
  for (const auto& f : flags) {
    EXPECT_EQ(w.*f.member, f.on) << f.key;
    // The configuration key reaches the same member, in both directions.
    auto parsed = parse_window(json{{f.key, !f.on}});
    // Stops the test here on failure, because the next check dereferences the result.
    ASSERT_TRUE(parsed) << parsed.error().message;
    // The parsed value is the opposite of the default, so a key that was accepted but stored
    // nowhere, or in another member, would fail. For example "center" is false by default and must
    // be true after parsing true.
    EXPECT_EQ((*parsed).*f.member, !f.on) << f.key;
  }

  // For the optional fields this tests presence and not content: a default that held false or zero
  // would count as set and fail.
  EXPECT_FALSE(w.user_agent || w.x || w.y || w.min_width || w.min_height || w.max_width ||
               w.max_height || w.prevent_overflow || w.window_classname || w.theme ||
               w.traffic_light_position || w.tabbing_identifier || w.additional_browser_args ||
               w.window_effects || w.parent || w.proxy_url || w.devtools || w.background_color ||
               w.background_throttling || w.data_directory || w.data_store_identifier ||
               w.activity_name || w.created_by_activity_name || w.requested_by_scene_identifier);
  EXPECT_EQ(parse_window(json::object()), WindowConfig{});
}

// Covers values that are more than a flag or a number: nested objects, names of enum values,
// colours and a byte array.
TEST(WindowConfig, ReadsStructuredValues) {
  // The colour is accepted as a hex string and as an array. A null value, as for "x", means the
  // same as leaving the key out.
  auto w = parse_window(json::parse(R"({
    "preventOverflow": {"width": 10, "height": 20}, "theme": "dark", "titleBarStyle": "overlay",
    "trafficLightPosition": {"x": 5, "y": 6}, "backgroundColor": "#10203040",
    "backgroundThrottling": "suspend", "scrollBarStyle": "fluentOverlay", "devtools": false,
    "dataStoreIdentifier": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255], "x": null,
    "windowEffects": {"effects": ["sidebar"], "radius": 4, "color": [1, 2, 3]}})"));
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->prevent_overflow, PreventOverflow(LogicalSize{10, 20}));
  EXPECT_EQ(w->theme, Theme::Dark);
  EXPECT_EQ(w->title_bar_style, TitleBarStyle::Overlay);
  EXPECT_EQ(w->traffic_light_position, (LogicalPosition{5, 6}));
  // Each pair of hex digits is one channel, the last being alpha.
  EXPECT_EQ(w->background_color, (Rgba{0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(w->background_throttling, BackgroundThrottling::Suspend);
  EXPECT_EQ(w->scroll_bar_style, ScrollBarStyle::FluentOverlay);
  EXPECT_EQ(w->devtools, false);
  // Reads the last of the sixteen entries; 255 is the largest value a byte can hold.
  EXPECT_EQ((*w->data_store_identifier)[15], 255);
  EXPECT_FALSE(w->x);
  // The array has three channels, so alpha is filled in as 255, fully opaque.
  EXPECT_EQ(w->window_effects->color, (Rgba{1, 2, 3, 255}));
}

// An unknown key is an error and is not skipped, so a misspelled setting is noticed. The message
// leads to the exact place, including the index of the window.
TEST(ParseConfig, RefusesBadInputNamingTheKey) {
  // The smallest document used here that parses. The last check of the test confirms it, so each
  // refusal above that check is caused by its patch alone.
  const json base = {
      {"productName", "Mirel"}, {"version", "0.1.0"}, {"identifier", "com.example.x"}};
  // The error is only the beginning of the expected message; more detail may follow it. In the
  // duplicate label case neither window has a label, so both take the default "main" and collide.
  struct Case {
    const char* name;
    json patch;
    const char* error;
  } cases[] = {
      {"unknown top-level key", {{"produtName", "x"}}, "produtName: unknown key"},
      {"unknown window key",
       {{"app", {{"windows", {{{"widht", 3}}}}}}},
       "app.windows[0].widht: unknown key"},
      {"wrong type",
       {{"app", {{"windows", {{{"width", "wide"}}}}}}},
       "app.windows[0].width: expected a number"},
      {"bad enum",
       {{"app", {{"windows", {{{"theme", "blue"}}}}}}},
       "app.windows[0].theme: expected one of \"light\", \"dark\""},
      {"bad colour",
       {{"app", {{"windows", {{{"backgroundColor", "#12"}}}}}}},
       "app.windows[0].backgroundColor: expected a colour"},
      {"duplicate label",
       {{"app", {{"windows", {json::object(), json::object()}}}}},
       "app.windows: duplicate window label \"main\""},
      {"header that cannot be configured",
       {{"app", {{"security", {{"headers", {{"Set-Cookie", "a=b"}}}}}}}},
       "app.security.headers.Set-Cookie: not a header that can be configured"},
      {"missing identifier", {{"identifier", ""}}, "identifier: required"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that patches do not add up.
    json document = base;
    // A merge patch adds missing keys and replaces existing ones, so the last case overwrites the
    // identifier with an empty string, which is treated as missing.
    document.merge_patch(c.patch);
    auto parsed = parse_config(document);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_TRUE(parsed.error().message.starts_with(c.error))
        << c.name << ": " << parsed.error().message;
  }
  EXPECT_TRUE(parse_config(base));
}

// Addresses fall into three kinds: http and https are external, another scheme is a custom
// protocol, and text without a scheme is a page of the application itself.
TEST(WindowAddress, ClassifiesAndValidates) {
  struct Case {
    const char* url;
    std::optional<WindowAddress> expected;  // nullopt: refused
  } cases[] = {
      {"https://notes.example.com",
       WindowAddress{WindowUrlKind::External, "https://notes.example.com/"}},
      {"http://127.0.0.1:47821/app?x=1",
       WindowAddress{WindowUrlKind::External, "http://127.0.0.1:47821/app?x=1"}},
      {"custom:thing", WindowAddress{WindowUrlKind::CustomProtocol, "custom:thing"}},
      {"index.html", WindowAddress{WindowUrlKind::App, "bridge://localhost/index.html"}},
      {"/sub/page one.html",
       WindowAddress{WindowUrlKind::App, "bridge://localhost/sub/page%20one.html"}},
      {"https://exa mple.com", std::nullopt},
      {"https://", std::nullopt},
      {"http://[::1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto address = window_address(c.url);
    if (c.expected) {
      ASSERT_TRUE(address) << c.url << ": " << address.error().message;
      EXPECT_EQ(*address, *c.expected) << c.url;
    } else {
      // Asserted because the error is read next, and a successful result has none.
      ASSERT_FALSE(address) << c.url;
      EXPECT_TRUE(address.error().message.starts_with("invalid window url"))
          << address.error().message;
    }
  }
}

}  // namespace
}  // namespace mirel::config
