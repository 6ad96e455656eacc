// The item graph: an item may sit in several menus but never inside itself, nesting is bounded,
// and every item and place is paid for from one budget.
#include "commands/menu/model.hpp"

#include <gtest/gtest.h>

namespace mirel::commands::menu {
namespace {

// Graphs are built here straight from nodes, with no page and no plug-in in between. Tests link
// nodes with insert, which either takes the whole list or answers an error whose message is
// compared word for word, and then read the links back from both ends through children and
// parents. The nodes of a test share one budget made for that test, so no charge carries over to
// the next.
std::shared_ptr<Budget> big() {
  return std::make_shared<Budget>(Budget::kDefaultUnits, Budget::kDefaultBytes);
}

NodeRef make(Kind kind, const std::shared_ptr<Budget>& budget, std::string id = "") {
  auto node = Node::make(kind, std::move(id), budget);
  EXPECT_TRUE(node);
  return *node;
}

TEST(MenuGraph, AnItemNeverGoesInsideItselfOrItsOwnItems) {
  auto budget = big();
  auto top = make(Kind::Submenu, budget);
  auto middle = make(Kind::Submenu, budget);
  auto bottom = make(Kind::Submenu, budget);
  ASSERT_TRUE(top->insert(0, {middle}));
  ASSERT_TRUE(middle->insert(0, {bottom}));
  const std::string cycle = "menu error: an item cannot be placed inside itself or its own items";
  // The pairs read (into, item): itself, an ancestor two levels up, the direct parent, and itself
  // again for a node that has both a parent and a child.
  for (const auto& [into, item] : {std::pair{top, top}, std::pair{bottom, top},
                                   std::pair{bottom, middle}, std::pair{middle, middle}}) {
    auto inserted = into->insert(0, {item});
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().message, cycle);
  }
  EXPECT_EQ(top->children().size(), 1u);
  EXPECT_EQ(bottom->children().size(), 0u);
  // A list with one bad item changes nothing.
  auto fine = make(Kind::MenuItem, budget);
  // The good item comes first, so an insert that linked items while still checking the list would
  // leave it attached when top is refused.
  EXPECT_FALSE(bottom->insert(0, {fine, top}));
  EXPECT_TRUE(bottom->children().empty());
  EXPECT_TRUE(fine->parents().empty());
}

TEST(MenuGraph, MenusAreNeverPlacedInMenusAndOnlyMenusHoldItems) {
  auto budget = big();
  auto menu = make(Kind::Menu, budget);
  auto other = make(Kind::Menu, budget);
  auto item = make(Kind::MenuItem, budget);
  EXPECT_EQ(menu->insert(0, {other}).error().message,
            "menu error: a Menu cannot be placed inside another menu; use a Submenu");
  // Both sides are wrong here, and the message is about the holder, not about the Menu being
  // placed.
  EXPECT_EQ(item->insert(0, {other}).error().message, "menu error: a MenuItem holds no items");
  EXPECT_EQ(menu->insert(1, {item}).error().message,
            "menu error: position 1 is past the end of a menu of 0 items");
}

TEST(MenuGraph, NestingStopsAtTheLimitFromAboveAndBelow) {
  auto budget = big();
  auto menu = make(Kind::Menu, budget);
  NodeRef deepest = menu;
  // The menu itself is level 1, so levels 2 to 32 add 31 submenus.
  for (std::size_t level = 2; level <= kMaxDepth; ++level) {
    auto sub = make(Kind::Submenu, budget);
    ASSERT_TRUE(deepest->insert(0, {sub})) << level;
    deepest = sub;
  }
  EXPECT_EQ(level(*deepest), kMaxDepth);
  EXPECT_EQ(height(*menu), kMaxDepth);
  auto one_more = make(Kind::MenuItem, budget);
  EXPECT_EQ(deepest->insert(0, {one_more}).error().message,
            "menu error: menus may be nested at most 32 levels deep");
  // A two-level submenu fits under level 30 but not under level 31.
  auto pair = make(Kind::Submenu, budget);
  ASSERT_TRUE(pair->insert(0, {make(Kind::MenuItem, budget)}));
  // The deepest submenu is level 32. The pair would fill levels 32 and 33 under level 31, but 31
  // and 32 under level 30.
  const Node* level31 = deepest->parents().front();
  const Node* level30 = level31->parents().front();
  EXPECT_FALSE(const_cast<Node*>(level31)->insert(0, {pair}));
  EXPECT_TRUE(const_cast<Node*>(level30)->insert(0, {pair}));
}

TEST(MenuGraph, SharedItemsAreShownOncePerPlaceAndForgetMenusThatGo) {
  auto budget = big();
  auto shared = make(Kind::Submenu, budget);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(shared->insert(0, {make(Kind::MenuItem, budget)}));
  auto menu = make(Kind::Menu, budget);
  ASSERT_TRUE(menu->insert(0, {shared, shared, shared}));
  // Three places of a submenu with ten items: 3 * (1 + 10) = 33. The menu itself is not counted.
  EXPECT_EQ(shown_size(*menu, 1000), 33u);
  EXPECT_EQ(shared->parents().size(), 3u);
  // One call gives up one place, not all three.
  EXPECT_TRUE(menu->remove(shared.get()));
  EXPECT_EQ(shared->parents().size(), 2u);
  menu.reset();  // the menu goes; the submenu stays, held by no menu
  // Parents are plain pointers, so one left behind would point at a destroyed menu.
  EXPECT_TRUE(shared->parents().empty());
  EXPECT_EQ(level(*shared), 1u);
}

TEST(MenuGraph, ADoublingGraphIsMeasuredWithoutWalkingEveryPath) {
  auto budget = big();
  NodeRef below = make(Kind::MenuItem, budget);
  // Runs 30 times. With the menu above and the item below, that makes exactly 32 levels.
  for (std::size_t i = 0; i + 2 < kMaxDepth; ++i) {
    auto sub = make(Kind::Submenu, budget);
    ASSERT_TRUE(sub->insert(0, {below, below}));
    below = sub;
  }
  auto menu = make(Kind::Menu, budget);
  ASSERT_TRUE(menu->insert(0, {below}));
  // About 2^31 entries on screen: counted up to the limit, at once.
  EXPECT_GT(shown_size(*menu, kMaxShownEntries), kMaxShownEntries);
  // A "no" cannot stop early, and the item at the bottom lies at the end of 2^30 paths.
  EXPECT_FALSE(reaches(*below, menu.get()));
}

TEST(MenuBudget, ItemsPlacesAndBytesArePaidForAndGivenBack) {
  auto budget = std::make_shared<Budget>(4, 4096);
  {
    auto menu = make(Kind::Submenu, budget);
    auto a = make(Kind::MenuItem, budget);
    ASSERT_TRUE(menu->insert(0, {a}));  // 3 units: two items and one place
    EXPECT_EQ(budget->units(), 3u);
    auto b = Node::make(Kind::MenuItem, "", budget);
    ASSERT_TRUE(b);
    // The second item took the fourth unit, so its place would need a fifth.
    auto refused = menu->insert(0, {*b});
    ASSERT_FALSE(refused);
    // The limit of 4096 bytes is far below one MiB and is printed as 0.
    EXPECT_EQ(refused.error().message,
              "menu error: menus may hold at most 4 items and places and 0 MiB of text and "
              "icons; close the menus that are no longer needed");
    EXPECT_FALSE((*b)->set_text(std::string(5000, 'x')));
    EXPECT_TRUE((*b)->text().empty());
    EXPECT_TRUE((*b)->set_text("fits"));
  }
  // The nodes went out of scope, which returns their units and the bytes of "fits".
  EXPECT_EQ(budget->units(), 0u);
  EXPECT_EQ(budget->bytes(), 0u);
}

}  // namespace
}  // namespace mirel::commands::menu
