// The permission catalogue and the grant table this build compiles in, against the lists they
// must equal, and the capability resolution on small hand-made catalogues.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "config/build_context.hpp"
#include "config/generated.hpp"
#include "permissions/resolve.hpp"

namespace mirel::permissions {
namespace {

// Splits on any run of whitespace, so an empty text gives an empty list, as for the commands of
// "core". The tables below are built from adjoining string literals, which C++ joins without a
// separator: each piece but the last must end in a blank, or two names merge into one.
std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The two lists are compared differently. Default members must match in their stored order, while
// commands go through a map, so their order in the row has no effect.
struct PluginRow {
  const char* key;
  const char* commands;         // blank-separated
  const char* default_members;  // blank-separated, stored order
};

// The rows stand in the order of the generated catalogue, because the test compares the two by
// index. A new plug-in must be inserted at its matching position, not just appended.
const PluginRow kCatalogue[] = {
    {"core", "",
     "core:path:default core:event:default core:window:default core:webview:default "
     "core:app:default core:image:default core:resources:default core:menu:default "
     "core:tray:default"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier "
     "name register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "supports_multiple_windows bridge_version version",
     "allow-version allow-name allow-bridge-version allow-identifier allow-bundle-type "
     "allow-register-listener allow-remove-listener allow-supports-multiple-windows"},
    {"core:event", "emit emit_to listen unlisten",
     "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", "from_bytes from_path new rgba size",
     "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items "
     "allow-get allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu "
     "allow-text allow-set-text allow-is-enabled allow-set-enabled allow-set-accelerator "
     "allow-set-as-windows-menu-for-nsapp allow-set-as-help-menu-for-nsapp allow-is-checked "
     "allow-set-checked allow-set-icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname "
     "allow-extname allow-basename allow-is-absolute"},
    {"core:resources", "close", "allow-close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu "
     "allow-set-tooltip allow-set-title allow-set-visible allow-set-temp-dir-path "
     "allow-set-icon-as-template allow-set-icon-with-as-template "
     "allow-set-show-menu-on-left-click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize "
     "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
     "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "allow-get-all-webviews allow-webview-position allow-webview-size "
     "allow-internal-toggle-devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position "
     "destroy get_all_windows hide inner_position inner_size internal_toggle_maximize "
     "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize "
     "minimize monitor_from_point outer_position outer_size primary_monitor "
     "request_user_attention scale_factor scene_identifier set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
     "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
     "set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable set_min_size "
     "set_minimizable set_overlay_icon set_position set_progress_bar set_resizable set_shadow "
     "set_simple_fullscreen set_size set_size_constraints set_skip_taskbar set_theme set_title "
     "set_title_bar_style set_visible_on_all_workspaces show start_dragging "
     "start_resize_dragging theme title toggle_maximize unmaximize unminimize",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position "
     "allow-inner-size allow-outer-size allow-is-fullscreen allow-is-minimized "
     "allow-is-maximized allow-is-focused allow-is-decorated allow-is-resizable "
     "allow-is-maximizable allow-is-minimizable allow-is-closable allow-is-visible "
     "allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
     "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme "
     "allow-is-always-on-top allow-activity-name allow-scene-identifier "
     "allow-internal-toggle-maximize"},
    {"shell", "execute kill open spawn stdin_write", "allow-open"},
    {"updater", "check download download_and_install install",
     "allow-check allow-download allow-install allow-download-and-install"},
};

// The granted commands per plug-in name.
const std::pair<const char*, const char*> kAllowed[] = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
     "bridge_version version"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"shell", "open"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"updater", "check download download_and_install install"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
     "outer_size primary_monitor scale_factor scene_identifier theme title"},
};

// Rebuilds the expected permissions of each plug-in from its command names and compares whole
// maps, so an extra permission in the build fails the test just as a missing one does.
TEST(BuiltInPermissions, CatalogueMatchesTheList) {
  const GrantTable table = config::generated::grant_table();
  // Equal sizes are required before the loop, which indexes both lists with the same counter.
  ASSERT_EQ(table.catalogue.size(), std::size(kCatalogue));
  std::size_t total = 0;
  for (std::size_t i = 0; i < std::size(kCatalogue); ++i) {
    const auto& row = kCatalogue[i];
    const auto& [key, plugin] = table.catalogue[i];
    SCOPED_TRACE(row.key);
    EXPECT_EQ(key, row.key);
    // The default set is dereferenced on the next line, so a plug-in without one has to end the
    // test.
    ASSERT_TRUE(plugin.default_set);
    EXPECT_EQ(*plugin.default_set, (PermissionSetDef{"default", "", words(row.default_members)}));
    EXPECT_TRUE(plugin.sets.empty());
    EXPECT_FALSE(plugin.global_scope_schema);

    std::map<std::string, PermissionDef> expected;
    // Each command yields two permissions, one allowing and one denying it. Identifiers use
    // hyphens while the command keeps its underscores: "emit_to" gives "allow-emit-to" and
    // "deny-emit-to", both naming "emit_to".
    for (const auto& command : words(row.commands)) {
      std::string name = command;
      std::replace(name.begin(), name.end(), '_', '-');
      expected["allow-" + name] = PermissionDef{.identifier = "allow-" + name, .allow = {command}};
      expected["deny-" + name] = PermissionDef{.identifier = "deny-" + name, .deny = {command}};
    }
    EXPECT_EQ(plugin.permissions, expected);
    total += plugin.permissions.size();
  }
  // The rows list 172 commands with two permissions each, which makes 344. The fixed number
  // catches a change made to the build and the rows alike, and must be updated when a command is
  // added or removed.
  EXPECT_EQ(total, 344u);
}

// Compares the complete table of granted commands with the list above, then checks that the build
// context carries the same table.
TEST(BuiltInPermissions, GrantTableMatchesTheList) {
  const GrantTable table = config::generated::grant_table();
  // The one grant every listed command must have: local callers in the window "main", with no
  // webview globs and no scope key. As whole vectors are compared, a second grant for a command
  // would fail as well.
  const CommandGrant only{ContextKind::Local, "", {"main"}, {}, std::nullopt};
  std::map<std::string, std::vector<CommandGrant>> expected;
  for (const auto& [plugin, commands] : kAllowed) {
    for (const auto& command : words(commands)) {
      // The granted name drops the "core:" part of the catalogue key, so "version" of "core:app"
      // becomes "plugin:app|version".
      expected[std::string("plugin:") + plugin + "|" + command] = {only};
    }
  }
  // The map swallows duplicates, so a command typed twice in the list, or one left out, shows up
  // here as a count other than 97.
  ASSERT_EQ(expected.size(), 97u);
  EXPECT_EQ(table.allowed, expected);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.app_manifest);

  // Two kinds of absence are covered. Commands such as set_title and execute are in the catalogue
  // but not in a default set, so they are not granted. The last three are near misses of
  // "plugin:window|title", by case, by a trailing blank and by the missing prefix.
  for (const char* absent : {"plugin:window|set_title", "plugin:shell|execute",
                             "plugin:shell|spawn", "plugin:shell|kill", "plugin:shell|stdin_write",
                             "plugin:window|Title", "plugin:window|title ", "window|title"}) {
    EXPECT_FALSE(table.allowed.contains(absent)) << absent;
  }
  auto context = config::make_build_context();
  ASSERT_TRUE(context) << context.error().message;
  // This compares the whole GrantTable, so the context must hold the same catalogue and flag as
  // well as the same grants.
  EXPECT_EQ(context->grants, table);
}

// Builds three small entries that lean on each other: "core" has no commands and only points to
// sets of the other two, while "core:a" and "core:b" share command names so that a grant filed
// under the wrong plug-in is noticed.
PermissionCatalogue small_catalogue() {
  const std::vector<std::string> cmds = {"go", "stop_now"};
  PermissionCatalogue catalogue;
  catalogue.emplace_back("core", make_plugin_permissions({}, {"core:a:default", "core:b:extra"}));
  // The default set mixes an allowing and a denying member, so resolving it has to fill both the
  // allowed and the denied map.
  catalogue.emplace_back("core:a", make_plugin_permissions(cmds, {"allow-go", "deny-stop-now"}));
  auto b = make_plugin_permissions(cmds, {"allow-go"});
  // Neither member names a key, and "default" exists in all three entries. Only the set's own key,
  // "core:b", tells which one is meant.
  b.sets["extra"] = {"extra", "", {"allow-stop-now", "default"}};
  // This set and the next contain each other: "loop" names "loop2" without a key, and "loop2"
  // points back with the full identifier. Building the catalogue accepts this; the cycle is
  // reported by resolve() when a capability asks for the set.
  b.sets["loop"] = {"loop", "", {"allow-go", "loop2"}};
  b.sets["loop2"] = {"loop2", "", {"core:b:loop"}};
  catalogue.emplace_back("core:b", std::move(b));
  return catalogue;
}

// "core:default" leads to "core:a:default" and "core:b:extra". The first allows go and denies
// stop_now for a. The second allows stop_now for b and, through its "default" member, go for b.
// Hyphens turn back into underscores on the way, from "allow-stop-now" to "stop_now".
TEST(Resolve, ExpandsSetsAcrossKeys) {
  const Capability capability{.local = true, .windows = {"main"}, .permissions = {"core:default"}};
  // The span only refers to the single capability on the stack, which has to stay alive during the
  // call.
  auto table = resolve(small_catalogue(), std::span(&capability, 1));
  ASSERT_TRUE(table) << table.error().message;
  const CommandGrant g{ContextKind::Local, "", {"main"}, {}, std::nullopt};
  // Members without a key belong to their set's key; "default" inside core:b:extra is core:b's.
  EXPECT_EQ(table->allowed,
            (std::map<std::string, std::vector<CommandGrant>>{
                {"plugin:a|go", {g}}, {"plugin:b|go", {g}}, {"plugin:b|stop_now", {g}}}));
  EXPECT_EQ(table->denied,
            (std::map<std::string, std::vector<CommandGrant>>{{"plugin:a|stop_now", {g}}}));
}

// Separates badly formed identifiers from well-formed ones that lead nowhere. A capability must
// write the key and a name after it, so a bare "default" and the empty name in "core:a:" are
// invalid, although a member inside a set may omit its key. For the cycle, the error names the set
// at which the expansion comes round again.
TEST(Resolve, RefusesWhatNamesNothing) {
  struct Case {
    const char* permission;
    const char* error;
  } cases[] = {
      {"core:a:allow-fly", "unknown permission: core:a:allow-fly"},
      {"nothing:default", "unknown permission: nothing:default"},
      {"core:b:loop", "permission set contains itself: core:b:loop"},
      {"default", "invalid permission identifier: default"},
      {"core:a:", "invalid permission identifier: core:a:"},
  };
  for (const auto& c : cases) {
    const Capability capability{.windows = {"main"}, .permissions = {c.permission}};
    auto table = resolve(small_catalogue(), std::span(&capability, 1));
    // One bad permission makes the whole resolution fail; no partial table is returned.
    ASSERT_FALSE(table) << c.permission;
    EXPECT_EQ(table.error().message, c.error);
  }
}

// Adding an entry under the application's own key is what sets app_manifest. The capability spells
// that key out as text, so the test also fails if kAppAclKey changes its value.
TEST(Resolve, AppManifestFlagFollowsTheCatalogue) {
  auto catalogue = small_catalogue();
  catalogue.emplace_back(std::string(kAppAclKey),
                         make_plugin_permissions(std::vector<std::string>{"mine"}, {}));
  const Capability capability{.windows = {"main"}, .permissions = {"__app-acl__:allow-mine"}};
  auto table = resolve(std::move(catalogue), std::span(&capability, 1));
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_TRUE(table->app_manifest);
  EXPECT_EQ(table->allowed.count("mine"), 1u);  // the app's own commands have bare names
}

}  // namespace
}  // namespace mirel::permissions
