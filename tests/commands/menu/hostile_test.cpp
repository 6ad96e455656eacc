// What a hostile page can send to the menu family: odd types to every command, huge and deep
// trees, items placed inside themselves, floods of `new`. Every call is answered, nothing
// crashes, and what the menus hold stays within their budget and goes back when closed.
#include <gtest/gtest.h>

#include "menu_fixture.hpp"

namespace mirel::commands::menu::testing {
namespace {

const char* const kCommands[] = {
    "new",
    "create_default",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "set_as_app_menu",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "is_checked",
    "set_checked",
    "set_icon",
};

json deep_array(int depth) {
  json value = json::array();
  for (int i = 0; i < depth; ++i) value = json::array({std::move(value)});
  return value;
}

using HostileMenus = MenuFixture;

TEST_F(HostileMenus, OddPayloadsToEveryCommandAreAnsweredWithAnError) {
  const json menu = make("Menu");
  const json odd_values[] = {nullptr,
                             5,
                             -1,
                             1e300,
                             "x",
                             true,
                             json::array(),
                             json::object(),
                             deep_array(500),
                             std::string(1 << 20, 'a')};
  for (const char* command : kCommands) {
    for (const json& value : odd_values) {
      // The whole payload odd, then each argument odd in an otherwise fine call.
      if (std::string(command) != "create_default") {
        EXPECT_FALSE(call(command, value).ok) << command << " " << value.dump().substr(0, 40);
      }
      for (const char* key :
           {"rid", "kind", "items", "item", "position", "id", "window", "at", "text", "enabled",
            "accelerator", "checked", "icon", "options", "handler"}) {
        json args = {{"rid", menu[0]}, {"kind", "Menu"}, {"items", json::array()},
                     {"position", 0},  {"id", "x"},      {"text", "t"}};
        args[key] = value;
        (void)call(command, args);  // answered (checked by call), whatever the answer
      }
    }
  }
}

TEST_F(HostileMenus, AnItemAppendedToItselfOrItsDescendantMakesNoCycle) {
  const json top = make("Submenu", json::parse(R"({"items": [{"kind": "Submenu", "id": "mid",
      "items": [{"kind": "Submenu", "id": "low"}]}]})"));
  const json mid = ok("get", {{"rid", top[0]}, {"kind", "Submenu"}, {"id", "mid"}});
  const json low = ok("get", {{"rid", mid[0]}, {"kind", "Submenu"}, {"id", "low"}});
  const std::string cycle = "menu error: an item cannot be placed inside itself or its own items";
  for (const json& into : {top, mid, low}) {
    for (const char* command : {"append", "prepend"}) {
      EXPECT_EQ(
          call(command, {{"rid", into[0]}, {"kind", "Submenu"}, {"items", {{top[0], "Submenu"}}}})
              .error(),
          cycle);
    }
  }
  EXPECT_EQ(
      call(
          "insert",
          {{"rid", low[0]}, {"kind", "Submenu"}, {"position", 0}, {"items", {{mid[0], "Submenu"}}}})
          .error(),
      cycle);
  // The tree is as it was, and shows.
  const json menu = make("Menu", {{"items", {{top[0], "Submenu"}}}});
  ASSERT_TRUE(ok("set_as_app_menu", {{"rid", menu[0]}}).is_null());
  EXPECT_EQ(app_.menu_tree->entries.at(0).children.at(0).children.size(), 1u);
  EXPECT_TRUE(app_.menu_tree->entries.at(0).children.at(0).children.at(0).children.empty());
}

TEST_F(HostileMenus, DeepNestingIsRefusedBeforeItIsBuilt) {
  json fields = {{"text", "leaf"}};
  for (int i = 0; i < 200; ++i) fields = {{"kind", "Submenu"}, {"items", {fields}}};
  EXPECT_EQ(call("new", {{"kind", "Menu"}, {"options", {{"items", {fields}}}}}).error(),
            "menu error: menus may be nested at most 32 levels deep");
  EXPECT_EQ(budget_->units(), 0u) << "the refused items are gone";
  // Built one level at a time, the 33rd level is refused too.
  json deepest = make("Menu");
  std::string kind = "Menu";
  for (int level = 2; level <= 32; ++level) {
    const json sub = make("Submenu");
    ASSERT_TRUE(
        call("append", {{"rid", deepest[0]}, {"kind", kind}, {"items", {{sub[0], "Submenu"}}}}).ok)
        << level;
    deepest = sub;
    kind = "Submenu";
  }
  EXPECT_EQ(call("append", {{"rid", deepest[0]}, {"kind", "Submenu"}, {"items", {{{"text", "x"}}}}})
                .error(),
            "menu error: menus may be nested at most 32 levels deep");
}

TEST_F(HostileMenus, AMenuTooLargeToShowIsRefusedNotRendered) {
  // Each submenu holds the one below twice: about 2^30 entries on screen from 31 objects.
  json below = make("MenuItem");
  std::string kind = "MenuItem";
  for (int i = 0; i < 30; ++i) {
    const json sub = make("Submenu");
    ok("append",
       {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {{below[0], kind}, {below[0], kind}}}});
    below = sub;
    kind = "Submenu";
  }
  const json menu = make("Menu", {{"items", {{below[0], "Submenu"}}}});
  const std::string too_many = "menu error: a menu on screen may show at most 20000 entries";
  EXPECT_EQ(call("set_as_app_menu", {{"rid", menu[0]}}).error(), too_many);
  EXPECT_EQ(call("set_as_window_menu", {{"rid", menu[0]}}).error(), too_many);
  EXPECT_EQ(call("popup", {{"rid", menu[0]}, {"kind", "Menu"}}).error(), too_many);
  EXPECT_FALSE(app_.menu_tree);
  EXPECT_TRUE(app_.popups.empty());
}

class TightBudget : public MenuFixture {
 protected:
  TightBudget() : MenuFixture(std::make_shared<Budget>(1000, 1u << 20)) {}
};

TEST_F(TightBudget, AFloodOfNewStopsAtTheBudgetAndClosingGivesItBack) {
  std::vector<json> made;
  std::string refusal;
  for (int i = 0; i < 5000; ++i) {
    Answer a = call("new", {{"kind", "MenuItem"}, {"handler", "__CHANNEL__:" + std::to_string(i)}});
    if (a.ok) {
      made.push_back(a.value);
    } else {
      refusal = a.error();
    }
  }
  EXPECT_EQ(made.size(), 1000u);
  EXPECT_EQ(refusal,
            "menu error: menus may hold at most 1000 items and places and 1 MiB of text and "
            "icons; close the menus that are no longer needed");
  for (const json& entry : made) {
    EXPECT_TRUE(hub_.resources.close("main", "main", entry[0].get<bridge::ResourceId>()));
  }
  EXPECT_EQ(budget_->units(), 0u);
  EXPECT_EQ(budget_->bytes(), 0u);
  EXPECT_TRUE(call("new", {{"kind", "MenuItem"}}).ok);
}

// Menus made with their items, then let go of: by closing the menu's id, or by the page's
// document going away (a navigation, a reload, its web process ending), also after the page
// asked for the items' ids (which it then holds until it closes them or its document goes).
// Each round gives the whole budget back, so the flood never stops.
TEST_F(TightBudget, MenusMadeWithTheirItemsGiveTheBudgetBackWhenLetGo) {
  const json items = {{"items",
                       {{{"text", "a"}},
                        {{"text", "b"}},
                        {{"kind", "Submenu"}, {"text", "c"}, {"items", {{{"text", "d"}}}}}}}};
  const struct {
    const char* name;
    bool ask_items;
    bool by_navigation;
  } ways[] = {
      {"closed", false, false},
      {"document gone", false, true},
      {"document gone after naming its items", true, true},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // 1000 units hold about 110 such menus at once; 500 in a row need them given back.
    for (int round = 0; round < 500; ++round) {
      const json menu = make("Menu", items);
      if (way.ask_items) ok("items", {{"rid", menu[0]}, {"kind", "Menu"}});
      if (way.by_navigation) {
        hub_.pages.committed("main");
        hub_.pages.document_started("main", "doc");
      } else {
        ASSERT_TRUE(hub_.resources.close("main", "main", menu[0].get<bridge::ResourceId>()));
      }
      ASSERT_EQ(budget_->units(), 0u) << "round " << round;
    }
  }
}

TEST_F(TightBudget, HugeTextsAndIconsAreRefusedByTheBudget) {
  const json item = make("MenuItem");
  EXPECT_EQ(call("set_text",
                 {{"rid", item[0]}, {"kind", "MenuItem"}, {"text", std::string(2 << 20, 'x')}})
                .error()
                .substr(0, 30),
            "menu error: menus may hold at ");
  EXPECT_EQ(ok("text", {{"rid", item[0]}, {"kind", "MenuItem"}}), "");
  // 16 icons of 256x256 fit in 1 MiB of budget only until it is spent.
  int refused = 0;
  for (int i = 0; i < 8; ++i) {
    const std::string rgba(256 * 256 * 4, '\x7f');
    if (!call("new", {{"kind", "Icon"},
                      {"options", {{"icon", {{"width", 256}, {"height", 256}, {"rgba", rgba}}}}}})
             .ok) {
      ++refused;
    }
  }
  EXPECT_GE(refused, 5);
  EXPECT_LE(budget_->bytes(), 1u << 20);
}

TEST_F(TightBudget, AHugeListOfItemsIsRefusedWhole) {
  const json menu = make("Menu");
  json items = json::array();
  for (int i = 0; i < 2000; ++i) items.push_back({{"text", "x"}});
  EXPECT_FALSE(call("append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", items}}).ok);
  EXPECT_EQ(ok("items", {{"rid", menu[0]}, {"kind", "Menu"}}), json::array());
  EXPECT_EQ(budget_->units(), 1u);
}

TEST_F(HostileMenus, ClosedWebViewsTakeTheirMenusWithThemButNotTheOneOnScreen) {
  const json menu = make("Menu", {{"items", {{{"id", "a"}}, {{"id", "b"}}}}});
  for (int i = 0; i < 100; ++i) make("MenuItem");
  ok("set_as_app_menu", {{"rid", menu[0]}});
  hub_.webview_destroyed("main");
  EXPECT_EQ(budget_->units(), 5u) << "the menu on screen, its two items and their places";
  ASSERT_TRUE(app_.menu_tree);
  app_.menu_tree->entries[0].on_activate();  // its channel's page is gone: nothing happens
}

}  // namespace
}  // namespace mirel::commands::menu::testing

namespace mirel::commands::menu::testing {
namespace {

// A list naming one large submenu many times is checked once, not once per place; and a menu
// holding one item in many places lets go of it in one pass. Done per place, either would keep
// the main thread busy for minutes (this test's time-out).
TEST_F(HostileMenus, ALargeSubmenuPlacedManyTimesIsCheckedAndReleasedInOnePass) {
  json leaves = json::array();
  for (int i = 0; i < 50'000; ++i) leaves.push_back({{"text", "x"}});
  const json big = make("Submenu", {{"items", leaves}});
  const json menu = make("Menu");
  const json again = json::array({big[0], "Submenu"});
  json places = json::array();
  for (int i = 0; i < 50'000; ++i) places.push_back(again);
  EXPECT_EQ(ok("append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", places}}), nullptr);
  EXPECT_EQ(call("set_as_app_menu", {{"rid", menu[0]}}).error(),
            "menu error: a menu on screen may show at most 20000 entries");
  EXPECT_EQ(ok("remove_at", {{"rid", menu[0]}, {"kind", "Menu"}, {"position", 0}}),
            json({big[0], big[1], "Submenu"}));
  ASSERT_TRUE(hub_.resources.close("main", "main", menu[0].get<bridge::ResourceId>()));
  const std::size_t units = budget_->units();
  EXPECT_EQ(units, 1u + 50'000u * 2) << "the submenu, its leaves and their places are left";
}

}  // namespace
}  // namespace mirel::commands::menu::testing
