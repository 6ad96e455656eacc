// The menu family's 22 commands through the plug-in: entries, the item tree, attributes, the
// default menu, activation events on the handler channel, and the menus put on screen.
#include <gtest/gtest.h>

#include "bridge/channel.hpp"
#include "commands/image_plugin.hpp"
#include "menu_fixture.hpp"

namespace mirel::commands::menu::testing {
namespace {

using MenuCommands = MenuFixture;

// Commands go to the plug-in by name with JSON arguments, and the tests check the JSON that comes
// back. make answers [rid, id], later calls name the item by that rid, and entries read from a
// menu add the kind as a third element. Where a command reaches the screen, the result is read
// from the headless app: its menu trees, its popups and a count of how often a tree was set.
// Redrawing after a change waits until run_pending, so tests that count redraws call it
// themselves. The fixture is built anew for each test, so neither ids nor menus carry over.
TEST_F(MenuCommands, ItemsAreResourcesNamedByEntries) {
  const json menu = make("Menu", {{"id", "main-menu"}});
  ASSERT_TRUE(menu.is_array());
  EXPECT_EQ(menu[1], "main-menu");
  const json open =
      make("MenuItem", {{"id", "open"}, {"text", "&Open"}, {"accelerator", "Ctrl+O"}});
  const json rid = menu[0];
  // This is the short entry form, [rid, kind]. The rid must come first: a braced pair that starts
  // with a string could be turned into a JSON object.
  EXPECT_EQ(ok("append", {{"rid", rid}, {"kind", "Menu"}, {"items", {{open[0], "MenuItem"}}}}),
            nullptr);
  // Item fields make new items in place; a single entry stands for a list of one.
  EXPECT_EQ(ok("prepend",
               {{"rid", rid}, {"kind", "Menu"}, {"items", {{{"id", "first"}, {"text", "First"}}}}}),
            nullptr);
  // The position counts from 0, so 1 lands between "first" and "open". The fields give no kind;
  // having `item` is what makes this a Predefined item, as the list read back below shows.
  EXPECT_EQ(ok("insert", {{"rid", rid},
                          {"kind", "Menu"},
                          {"position", 1},
                          {"items", {{"id", "sep"}, {"item", "Separator"}}}}),
            nullptr);
  const json items = ok("items", {{"rid", rid}, {"kind", "Menu"}});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0][1], "first");
  EXPECT_EQ(items[0][2], "MenuItem");
  EXPECT_EQ(items[1][1], "sep");
  EXPECT_EQ(items[1][2], "Predefined");
  // The rid is the one the page got from `new`: listing a menu does not give an item the page
  // already holds a second id.
  EXPECT_EQ(items[2], json({open[0], "open", "MenuItem"}));
  // Each entry's rid names its item.
  EXPECT_EQ(ok("text", {{"rid", items[0][0]}, {"kind", "MenuItem"}}), "First");
  EXPECT_EQ(ok("get", {{"rid", rid}, {"kind", "Menu"}, {"id", "open"}}), items[2]);
  // An id that matches nothing is answered with null, not with a failure.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"kind", "Menu"}, {"id", "nobody"}}), nullptr);

  // An entry can be passed back just as `items` gave it. With the separator gone, "open" moves
  // from position 2 to 1.
  EXPECT_EQ(ok("remove", {{"rid", rid}, {"kind", "Menu"}, {"item", items[1]}}), nullptr);
  // The answer is the entry of the item taken out, so the page can still use it.
  EXPECT_EQ(ok("remove_at", {{"rid", rid}, {"kind", "Menu"}, {"position", 1}}), items[2]);
  // The same position is now past the end, since one item is left. Here that gives null, whereas
  // `insert` past the end is a failure.
  EXPECT_EQ(ok("remove_at", {{"rid", rid}, {"kind", "Menu"}, {"position", 1}}), nullptr);
  EXPECT_EQ(ok("items", {{"rid", rid}, {"kind", "Menu"}}), json({items[0]}));
  // A removed item lives on while the page holds its id.
  EXPECT_EQ(ok("text", {{"rid", open[0]}, {"kind", "MenuItem"}}), "&Open");
}

TEST_F(MenuCommands, AttributesReadBackAsSet) {
  const json item = make("MenuItem", {{"text", "Save"}, {"enabled", false}});
  const json check = make("Check", {{"text", "Wrap"}, {"checked", true}});
  const json icon = make("Icon", {{"text", "Logo"}});
  const json sub = make("Submenu", {{"text", "File"}});
  const json predefined = make("Predefined", {{"item", "Copy"}});
  // Adds the rid and kind that most of these commands need. `more` is taken by value, so the
  // caller's arguments stay as they were.
  auto with = [](const json& entry, std::string kind, json more = json::object()) {
    more["rid"] = entry[0];
    more["kind"] = kind;
    return more;
  };
  EXPECT_EQ(ok("is_enabled", with(item, "MenuItem")), false);
  ok("set_enabled", with(item, "MenuItem", {{"enabled", true}}));
  EXPECT_EQ(ok("is_enabled", with(item, "MenuItem")), true);
  ok("set_text", with(item, "MenuItem", {{"text", "Save &As"}}));
  EXPECT_EQ(ok("text", with(item, "MenuItem")), "Save &As");
  // The two check commands are sent without a kind: the rid has to name a Check, and the failure
  // table below shows another kind of item being refused.
  EXPECT_EQ(ok("is_checked", {{"rid", check[0]}}), true);
  ok("set_checked", {{"rid", check[0]}, {"checked", false}});
  EXPECT_EQ(ok("is_checked", {{"rid", check[0]}}), false);
  // No text was given when this item was made; the label comes from the predefined kind, with its
  // mnemonic mark.
  EXPECT_EQ(ok("text", with(predefined, "Predefined")), "&Copy");
  EXPECT_EQ(ok("text", with(sub, "Submenu")), "File");
  ok("set_accelerator", with(item, "MenuItem", {{"accelerator", "CmdOrCtrl+Shift+S"}}));
  // Null takes the accelerator away again. Accelerators and icons are not read back in this test,
  // so these calls are checked for success alone.
  ok("set_accelerator", with(item, "MenuItem", {{"accelerator", nullptr}}));
  // One pixel needs four bytes of rgba; any other length is refused.
  ok("set_icon",
     with(icon, "Icon", {{"icon", {{"width", 1}, {"height", 1}, {"rgba", {255, 0, 0, 255}}}}}));
  ok("set_icon", with(icon, "Icon", {{"icon", nullptr}}));
}

TEST_F(MenuCommands, CreateDefaultBuildsTheApplicationMenu) {
  const json menu = ok("create_default", json::object());
  const json top = ok("items", {{"rid", menu[0]}, {"kind", "Menu"}});
  ASSERT_EQ(top.size(), 6u);
  std::vector<std::string> titles;
  for (const auto& entry : top) {
    EXPECT_EQ(entry[2], "Submenu");
    titles.push_back(ok("text", {{"rid", entry[0]}, {"kind", "Submenu"}}));
  }
  // The first title is the application name the fixture passed to attach. The others are fixed,
  // and so is their order.
  EXPECT_EQ(titles, (std::vector<std::string>{"Mirel", "File", "Edit", "View", "Window", "Help"}));
  // The window and help menus carry fixed ids, by which they can be told from the menus a page
  // makes.
  EXPECT_EQ(top[4][1], "__bridge_window_menu__");
  EXPECT_EQ(top[5][1], "__bridge_help_menu__");
  std::vector<std::string> edit;
  for (const auto& entry : ok("items", {{"rid", top[2][0]}, {"kind", "Submenu"}})) {
    EXPECT_EQ(entry[2], "Predefined");
    edit.push_back(ok("text", {{"rid", entry[0]}, {"kind", "Predefined"}}));
  }
  // The empty string is the separator. It is an item like the rest and takes up index 2, which
  // matters for the index used further down.
  EXPECT_EQ(edit, (std::vector<std::string>{"Undo", "Redo", "", "Cu&t", "&Copy", "&Paste",
                                            "Select &All"}));
  // Shown as the application menu, it is the built-in one, shortcuts included.
  EXPECT_EQ(ok("set_as_app_menu", {{"rid", menu[0]}}), nullptr);
  // An assertion that stops the test, because the lines below read through this pointer.
  ASSERT_TRUE(app_.menu_tree);
  const auto& shown = app_.menu_tree->entries;
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0].children[0].predefined.text, "About Mirel");
  // The version comes from the package details given to attach in the fixture, not from the page.
  EXPECT_EQ(shown[0].children[0].predefined.about->version, "0.1.0");
  // Counting the separator, Edit holds Undo 0, Redo 1, separator 2, Cut 3 and Copy 4. The modifier
  // is the platform's primary one, not a fixed key.
  EXPECT_EQ(shown[2].children[4].shortcut, (platform::Shortcut{platform::kPrimary, "c"}));
  // A modifier value of 0 means the key is pressed alone.
  EXPECT_EQ(shown[3].children[0].shortcut, (platform::Shortcut{0, "F11"}));
}

TEST_F(MenuCommands, AnIconCanBeAnImageThePageMade) {
  auto budget = std::make_shared<commands::ImageBudget>();
  // The images go into the resource table of the calling web view, because that is where the
  // plug-in looks up a rid.
  auto table = hub_.resources.webview("main");
  // Two pixels by one at four bytes each make 8 bytes. They all differ, so a swapped channel or
  // pixel would show in the comparison below.
  const auto small = table->add(std::make_shared<commands::Image>(
      std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 2, 1, budget));
  // One pixel wider than the limit of 256, with bytes that match its size, so that the width is
  // the sole reason to refuse it.
  const auto large =
      table->add(std::make_shared<commands::Image>(std::string(257 * 4, '\0'), 257, 1, budget));
  // Here `icon` is a bare number, the rid of an image, instead of an object with width, height and
  // rgba.
  const json item = make("Icon", {{"text", "Logo"}, {"icon", small}});
  const json menu =
      make("Menu", {{"items", json::array({json::array({item[0], item[1], "Icon"})})}});
  EXPECT_EQ(ok("set_as_app_menu", {{"rid", menu[0]}}), nullptr);
  ASSERT_TRUE(app_.menu_tree);
  const auto& icon = app_.menu_tree->entries.at(0).icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->height, 1u);
  EXPECT_EQ(icon->rgba, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));

  const json set = {{"rid", item[0]}, {"kind", "Icon"}};
  // Gives the bare value of the answer: null after success, the failure text otherwise. That is
  // why the last check compares with null.
  auto with_icon = [&](json icon_value) {
    json args = set;
    args["icon"] = std::move(icon_value);
    return call("set_icon", args).value;
  };
  // An id that names no image of this web view (a menu item is not one), and an image too large.
  EXPECT_EQ(with_icon(menu[0]), "The resource id " + menu[0].dump() + " is invalid.");
  // A number in the valid range gets as far as the lookup and fails there, so the text differs
  // from the one for -1.
  EXPECT_EQ(with_icon(12345), "The resource id 12345 is invalid.");
  EXPECT_EQ(with_icon(large),
            "invalid args `icon` for command `set_icon`: the icon's image is "
            "257x1; icons are at most 256x256");
  // Refused before any lookup, as it does not fit the 32 unsigned bits of a rid (2^32 - 1 =
  // 4294967295).
  EXPECT_EQ(with_icon(-1),
            "invalid args `icon` for command `set_icon`: the icon's rid must be a "
            "whole number from 0 to 4294967295");
  // The refused calls leave the item usable, and the image can be set a second time.
  EXPECT_EQ(with_icon(small), nullptr);
}

TEST_F(MenuCommands, ActivationSendsTheItemsIdOnTheHandlerChannel) {
  // The kinds follow from the fields: `checked` makes a check item and `items` a submenu. The
  // handler, channel 7, is given once for the menu, and the items made inside it report there too,
  // even "deep" one level further down.
  const json menu = make("Menu",
                         {{"items",
                           {{{"id", "hello"}, {"text", "Hello"}},
                            {{"id", "wrap"}, {"text", "Wrap"}, {"checked", false}},
                            {{"text", "Edit"}, {"items", {{{"id", "deep"}}}}}}}},
                         "__CHANNEL__:7");
  EXPECT_EQ(ok("set_as_app_menu", {{"rid", menu[0]}}), nullptr);
  ASSERT_TRUE(app_.menu_tree);
  // A copy, so the callbacks used below do not depend on the app keeping this tree in place.
  auto entries = app_.menu_tree->entries;
  ASSERT_EQ(entries.size(), 3u);
  entries[0].on_activate();
  entries[1].on_activate();
  entries[2].children[0].on_activate();
  // One message per activation. Opening or showing the menu sends nothing.
  ASSERT_EQ(scripts_.size(), 3u);
  // The payload is the item's id as JSON text, hence the inner quotes. The last argument is the
  // message's index on the channel, which runs 0, 1, 2 across the three items because they share
  // it.
  EXPECT_NE(scripts_[0].find(bridge::channel_json_record(7, "\"hello\"", 0)), std::string::npos)
      << scripts_[0];
  EXPECT_NE(scripts_[1].find(bridge::channel_json_record(7, "\"wrap\"", 1)), std::string::npos);
  EXPECT_NE(scripts_[2].find(bridge::channel_json_record(7, "\"deep\"", 2)), std::string::npos);
  // The check item follows its box on screen, and the menu is shown again once.
  const json wrap = ok("get", {{"rid", menu[0]}, {"kind", "Menu"}, {"id", "wrap"}});
  // It was made unchecked, and no set_checked was sent: the activation itself turned it on, before
  // the loop has run.
  EXPECT_EQ(ok("is_checked", {{"rid", wrap[0]}}), true);
  // Read before run_pending, because the redraw caused by the activation is still waiting there.
  const int shown_before = app_.menu_trees_set;
  app_.run_pending();
  EXPECT_EQ(app_.menu_trees_set, shown_before + 1);
  // Read from the app again, since the copy in `entries` still has the box as it was before the
  // redraw.
  EXPECT_TRUE(app_.menu_tree->entries[1].checked);
}

TEST_F(MenuCommands, ChangesToAMenuOnScreenShowOncePerTurnOfTheLoop) {
  const json menu = make("Menu", {{"items", {{{"id", "a"}, {"text", "A"}}}}});
  ok("set_as_app_menu", {{"rid", menu[0]}});
  const json a = ok("get", {{"rid", menu[0]}, {"kind", "Menu"}, {"id", "a"}});
  // Fifty changes with no turn of the loop in between, the last one setting "A49".
  for (int i = 0; i < 50; ++i) {
    ok("set_text", {{"rid", a[0]}, {"kind", "MenuItem"}, {"text", "A" + std::to_string(i)}});
  }
  const int shown_before = app_.menu_trees_set;
  // One task stands for all fifty changes. A change made while a redraw is already waiting must
  // not queue another.
  EXPECT_EQ(app_.run_pending(), 1u);
  EXPECT_EQ(app_.menu_trees_set, shown_before + 1);
  // The tree is built when the task runs, not when it is queued, so it has the last text and not
  // "A0".
  EXPECT_EQ(app_.menu_tree->entries[0].text, "A49");
}

TEST_F(MenuCommands, SetAsAppMenuAnswersThePreviousMenuThePageStillHolds) {
  const json a = make("Menu", {{"id", "a"}});
  const json b = make("Menu", {{"id", "b"}});
  EXPECT_EQ(ok("set_as_app_menu", {{"rid", a[0]}}), nullptr);  // the built-in menu before
  // The answer is a full entry with the rid the page already has, so it can put the earlier menu
  // back.
  EXPECT_EQ(ok("set_as_app_menu", {{"rid", b[0]}}), json({a[0], "a", "Menu"}));
  // Drops the page's own hold on b while b is still the menu shown. The next answer is null
  // because there is no longer a rid to name it by.
  ASSERT_TRUE(hub_.resources.close("main", "main", b[0]));
  EXPECT_EQ(ok("set_as_app_menu", {{"rid", a[0]}}), nullptr);  // b was let go
  // The window menu alike, per window.
  EXPECT_EQ(ok("set_as_window_menu", {{"rid", a[0]}}), nullptr);
  // The call before gave no window and this one names "main", yet it finds the menu set there:
  // without `window` the caller's own window is used.
  EXPECT_EQ(ok("set_as_window_menu", {{"rid", a[0]}, {"window", "main"}}),
            json({a[0], "a", "Menu"}));
  EXPECT_EQ(app_.window_menu_trees.count("main"), 1u);
  // The fixture creates no window of this name, and the call fails instead of falling back to the
  // caller's.
  EXPECT_EQ(call("set_as_window_menu", {{"rid", a[0]}, {"window", "other"}}).error(),
            "window not found");
}

TEST_F(MenuCommands, PopupShowsAMenuOrSubmenuAtAPositionOrThePointer) {
  const json sub = make("Submenu", {{"text", "Context"}, {"items", {{{"text", "Cut"}}}}});
  // No window is named, so the popup opens in the caller's, as checked below. The fraction in y
  // must survive; 20.5 is not rounded.
  EXPECT_EQ(ok("popup", {{"rid", sub[0]}, {"kind", "Submenu"}, {"at", {{"x", 10}, {"y", 20.5}}}}),
            nullptr);
  EXPECT_EQ(ok("popup", {{"rid", sub[0]}, {"kind", "Submenu"}, {"window", "main"}}), nullptr);
  ASSERT_EQ(app_.popups.size(), 2u);
  EXPECT_EQ(app_.popups[0].window, "main");
  ASSERT_TRUE(app_.popups[0].at);
  EXPECT_EQ(app_.popups[0].at->y, 20.5);
  EXPECT_EQ(app_.popups[0].menu.entries.at(0).text, "Cut");
  // Without `at` the position stays unset, which leaves the placing to the pointer; it is not
  // filled in with 0, 0.
  EXPECT_FALSE(app_.popups[1].at);
  EXPECT_EQ(call("popup", {{"rid", sub[0]}, {"kind", "Submenu"}, {"window", "nope"}}).error(),
            "window not found");
}

// Every failure text a page can meet, per command. RID stands for a menu's rid, ITEM for an
// item's, SUB for a submenu's.
TEST_F(MenuCommands, FailureTexts) {
  // The single item matters: the message for position 99 counts "a menu of 1 items".
  const json menu = make("Menu", {{"items", {{{"text", "One"}}}}});
  const json item = make("MenuItem");
  const json sub = make("Submenu");
  // Taken out as integers, because the expected texts need the digits of the rid.
  const auto rid = menu[0].get<std::uint32_t>();
  const auto item_rid = item[0].get<std::uint32_t>();
  const auto sub_rid = sub[0].get<std::uint32_t>();
  // The smallest number that is none of the three rids above, so the lookup is certain not to find
  // one of them.
  std::uint32_t unknown = 1;
  while (unknown == rid || unknown == item_rid || unknown == sub_rid) ++unknown;
  const std::string invalid = "The resource id " + std::to_string(unknown) + " is invalid.";
  // The names are listed in a fixed order, and a new kind would have to be added here as well.
  const std::string variants =
      "unknown variant `Bogus`, expected one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, "
      "`Check`, `Icon`";
  // The rows run in order on the same three items. That works because they all fail and so change
  // nothing; a row that succeeded could alter what later rows see. Where a call has several
  // faults, the text shows which check comes first: an icon 4096 wide without `rgba` is refused
  // for its width, and position 99 is refused even with no items to insert. Texts with
  // json.exception come from the JSON library and may change with it.
  const struct {
    const char* command;
    json args;
    // A string and not a literal, since several texts contain rids known only at run time.
    std::string text;
  } cases[] = {
      {"new", json::object(),
       "invalid args `kind` for command `new`: command new missing required key kind"},
      {"new", {{"kind", "Bogus"}}, "invalid args `kind` for command `new`: " + variants},
      {"new",
       {{"kind", 5}},
       "invalid args `kind` for command `new`: [json.exception.type_error.302] type must be "
       "string, but is number"},
      {"new",
       {{"kind", "MenuItem"}, {"options", 5}},
       "invalid args `options` for command `new`: invalid type: number for `options`, expected "
       "an object of item fields"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"text", 5}}}},
       "invalid args `options` for command `new`: invalid type: number for `text`, expected a "
       "string"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"enabled", "yes"}}}},
       "invalid args `options` for command `new`: invalid type: string for `enabled`, expected a "
       "boolean"},
      {"new",
       {{"kind", "MenuItem"}, {"handler", "CHANNEL:1"}},
       "invalid args `handler` for command `new`: invalid channel string"},
      {"new",
       {{"kind", "MenuItem"}, {"handler", "__CHANNEL__:x"}},
       "invalid args `handler` for command `new`: invalid channel ID"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+Nope"}}}},
       "menu error: invalid accelerator \"Ctrl+Nope\": unknown key `Nope`"},
      {"new",
       {{"kind", "Predefined"}, {"options", json::object()}},
       "invalid args `options` for command `new`: a predefined item needs `item`, the kind of "
       "item"},
      {"new",
       {{"kind", "Predefined"}, {"options", {{"item", "Bogus"}}}},
       "invalid args `options` for command `new`: unknown predefined item `Bogus`"},
      {"new",
       {{"kind", "Icon"},
        {"options", {{"icon", {{"width", 2}, {"height", 2}, {"rgba", {1, 2, 3}}}}}}},
       "invalid args `options` for command `new`: the icon's `rgba` has 3 bytes, 2x2 pixels need "
       "16"},
      {"new",
       {{"kind", "Icon"}, {"options", {{"icon", {{"width", 4096}, {"height", 1}}}}}},
       "invalid args `options` for command `new`: the icon's `width` must be a whole number from "
       "1 to 256"},
      {"new",
       {{"kind", "Menu"}, {"options", {{"items", {{{"kind", "Menu"}}}}}}},
       "menu error: a Menu cannot be placed inside another menu; use a Submenu"},
      {"text", {{"rid", unknown}, {"kind", "MenuItem"}}, invalid},
      {"text",
       {{"rid", rid}, {"kind", "MenuItem"}},
       "The resource id " + std::to_string(rid) + " is invalid."},
      {"text", {{"rid", rid}, {"kind", "Menu"}}, "menu error: a Menu has no text"},
      {"text",
       {{"rid", -1}, {"kind", "Menu"}},
       "invalid args `rid` for command `text`: invalid value: -1, expected u32"},
      {"text",
       {{"rid", rid}},
       "invalid args `kind` for command `text`: command text missing "
       "required key kind"},
      {"set_text",
       {{"rid", item_rid}, {"kind", "MenuItem"}},
       "invalid args `text` for command `set_text`: command set_text missing required key text"},
      {"is_enabled",
       {{"rid", rid}, {"kind", "Menu"}},
       "menu error: a Menu cannot be enabled or disabled"},
      {"set_enabled",
       {{"rid", item_rid}, {"kind", "MenuItem"}, {"enabled", 1}},
       "invalid args `enabled` for command `set_enabled`: [json.exception.type_error.302] type "
       "must be boolean, but is number"},
      {"append",
       {{"rid", item_rid}, {"kind", "MenuItem"}, {"items", json::array()}},
       "menu error: a MenuItem holds no items"},
      {"append",
       {{"rid", rid}, {"kind", "Menu"}, {"items", "x"}},
       "invalid args `items` for command `append`: invalid type: string for `items`, expected an "
       "array"},
      {"append",
       {{"rid", rid}, {"kind", "Menu"}, {"items", {{rid, "Menu"}}}},
       "menu error: a Menu cannot be placed inside another menu; use a Submenu"},
      {"append",
       {{"rid", sub_rid}, {"kind", "Submenu"}, {"items", {{sub_rid, "Submenu"}}}},
       "menu error: an item cannot be placed inside itself or its own items"},
      {"append", {{"rid", rid}, {"kind", "Menu"}, {"items", {{unknown, "MenuItem"}}}}, invalid},
      {"append",
       {{"rid", rid}, {"kind", "Menu"}, {"items", {{item_rid, "Check"}}}},
       "The resource id " + std::to_string(item_rid) + " is invalid."},
      {"append",
       {{"rid", rid}, {"kind", "Menu"}, {"items", {{"x", "y", "z", "w"}}}},
       "invalid args `items` for command `append`: an entry is [rid, id, kind] or [rid, kind]"},
      {"append",
       {{"rid", rid}, {"kind", "Menu"}, {"items", {true}}},
       "invalid args `items` for command `append`: invalid type: boolean for `items`, expected "
       "an entry or an object of item fields"},
      {"insert",
       {{"rid", rid}, {"kind", "Menu"}, {"items", json::array()}, {"position", 99}},
       "menu error: position 99 is past the end of a menu of 1 items"},
      {"insert",
       {{"rid", rid}, {"kind", "Menu"}, {"items", json::array()}},
       "invalid args `position` for command `insert`: command insert missing required key "
       "position"},
      {"remove",
       {{"rid", rid}, {"kind", "Menu"}, {"item", 5}},
       "invalid args `item` for command `remove`: an entry is [rid, id, kind] or [rid, kind]"},
      {"remove_at",
       {{"rid", rid}, {"kind", "Menu"}, {"position", -2}},
       "invalid args `position` for command `remove_at`: invalid value: -2, expected u64"},
      {"items",
       {{"rid", sub_rid}, {"kind", "Menu"}},
       "The resource id " + std::to_string(sub_rid) + " is invalid."},
      {"get",
       {{"rid", item_rid}, {"kind", "MenuItem"}, {"id", "x"}},
       "menu error: a MenuItem holds no items"},
      {"popup",
       {{"rid", item_rid}, {"kind", "MenuItem"}},
       "menu error: a MenuItem cannot be shown as a menu"},
      {"popup",
       {{"rid", rid}, {"kind", "Menu"}, {"at", {1, 2}}},
       "invalid args `at` for command `popup`: expected a position {\"x\": number, \"y\": "
       "number}"},
      {"set_as_app_menu",
       {{"rid", sub_rid}},
       "The resource id " + std::to_string(sub_rid) + " is invalid."},
      {"set_as_window_menu",
       {{"rid", rid}, {"window", 3}},
       "invalid args `window` for command `set_as_window_menu`: [json.exception.type_error.302] "
       "type must be string, but is number"},
      {"set_as_windows_menu_for_nsapp", json::object(),
       "invalid args `rid` for command `set_as_windows_menu_for_nsapp`: command "
       "set_as_windows_menu_for_nsapp missing required key rid"},
      {"set_accelerator",
       {{"rid", sub_rid}, {"kind", "Submenu"}, {"accelerator", "Ctrl+A"}},
       "menu error: a Submenu has no accelerator"},
      {"set_accelerator",
       {{"rid", item_rid}, {"kind", "MenuItem"}, {"accelerator", "Ctrl+"}},
       "menu error: invalid accelerator \"Ctrl+\": an empty part between two `+`"},
      {"is_checked",
       {{"rid", item_rid}},
       "The resource id " + std::to_string(item_rid) + " is invalid."},
      {"set_checked",
       {{"rid", item_rid}, {"checked", true}},
       "The resource id " + std::to_string(item_rid) + " is invalid."},
      {"set_icon",
       {{"rid", item_rid}, {"kind", "MenuItem"}, {"icon", nullptr}},
       "menu error: a MenuItem has no icon"},
  };
  for (const auto& c : cases) {
    // For a call that succeeds, error() gives "<ok>", so such a row shows up as a plain mismatch.
    // The command and arguments are printed because the rows have no names.
    EXPECT_EQ(call(c.command, c.args).error(), c.text) << c.command << " " << c.args.dump();
  }
}

TEST_F(MenuCommands, TheMacOnlySettersAnswerNull) {
  const json sub = make("Submenu");
  // The answer is null, but the arguments are still read: without a rid the same command fails, as
  // the table above shows.
  EXPECT_EQ(ok("set_as_windows_menu_for_nsapp", {{"rid", sub[0]}}), nullptr);
  EXPECT_EQ(ok("set_as_help_menu_for_nsapp", {{"rid", sub[0]}}), nullptr);
}

TEST_F(MenuCommands, OtherCommandsAreNotTaken) {
  // Built by hand because the fixture's call() expects the plug-in to take the command. The name
  // has the menu prefix, so it is refused for its own part and not for its family.
  bridge::Invocation invocation(
      {.command = "plugin:menu|set_as_dock_menu",
       .caller_url = *net::Url::parse("bridge://localhost"),
       .body = json::object()},
      "set_as_dock_menu", {"main", "main"}, {}, nullptr, [](bridge::CallAnswer) {}, &hub_);
  // False tells the caller that the command was not taken.
  EXPECT_FALSE(plugin_.handle(invocation));
}

}  // namespace
}  // namespace mirel::commands::menu::testing
