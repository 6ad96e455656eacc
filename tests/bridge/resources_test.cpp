// Resource tables: ids, typed lookup, closing (search order, twice, from another web view), and
// what a window's or web view's destruction does to its table.
#include <gtest/gtest.h>

#include <deque>

#include "bridge/hub.hpp"
#include "test_fixture.hpp"

namespace mirel::bridge {
namespace {

using nlohmann::json;
using testing::Answers;

struct Thing : Resource {
  int* closed;
  explicit Thing(int* c) : closed(c) {}
  void close() override { ++*closed; }
};
struct Other : Resource {};

// Ids from a script, to show collisions being redrawn.
ResourceIdSource scripted(std::deque<ResourceId> ids) {
  auto shared = std::make_shared<std::deque<ResourceId>>(std::move(ids));
  return [shared] {
    const ResourceId id = shared->front();
    shared->pop_front();
    return id;
  };
}

TEST(ResourceTable, IdsAreRedrawnOnCollision) {
  ResourceTable table(scripted({5, 5, 5, 9}));
  int closed = 0;
  EXPECT_EQ(table.add(std::make_shared<Thing>(&closed)), 5u);
  EXPECT_EQ(table.add(std::make_shared<Thing>(&closed)), 9u);
}

// A batch gets the ids in order and never two alike: an id the table holds, or one an earlier
// object of the same batch took, is redrawn; a closed table closes the whole batch.
TEST(ResourceTable, ABatchGetsDistinctIdsInOrder) {
  int closed = 0;
  ResourceTable table(scripted({7, 3, 3, 7, 4, 8}));
  EXPECT_EQ(table.add(std::make_shared<Thing>(&closed)), 7u);
  const auto first = std::make_shared<Thing>(&closed);
  const auto second = std::make_shared<Thing>(&closed);
  const auto third = std::make_shared<Thing>(&closed);
  // Drawn 3, 3, 7: the second 3 (the batch's own) is redrawn as 4, the 7 (the table's) as 8.
  EXPECT_EQ(table.add_all({first, second, third}), (std::vector<ResourceId>{3, 4, 8}));
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.find(3), first);
  EXPECT_EQ(table.find(4), second);
  EXPECT_EQ(table.find(8), third);
  table.close_all(true);
  (void)table.add_all({std::make_shared<Thing>(&closed), std::make_shared<Thing>(&closed)});
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(closed, 4 + 2);  // the table's four, then the batch it refused
}

TEST(ResourceTable, ABatchFromTheSystemsEntropyHoldsEveryObject) {
  ResourceTable table;
  int closed = 0;
  std::vector<std::shared_ptr<Resource>> things;
  for (int i = 0; i < 500; ++i) things.push_back(std::make_shared<Thing>(&closed));
  const auto rids = table.add_all(things);
  ASSERT_EQ(rids.size(), things.size());
  EXPECT_EQ(table.size(), things.size());
  for (std::size_t i = 0; i < rids.size(); ++i) EXPECT_EQ(table.find(rids[i]), things[i]);
}

TEST(ResourceTable, TypedLookup) {
  ResourceTable table;
  int closed = 0;
  const ResourceId rid = table.add(std::make_shared<Thing>(&closed));
  EXPECT_TRUE(table.get<Thing>(rid));
  for (auto result : {table.get<Other>(rid), table.get<Other>(rid + 1)}) {
    ASSERT_FALSE(result);
  }
  EXPECT_EQ(table.get<Other>(rid).error().message,
            "The resource id " + std::to_string(rid) + " is invalid.");
  EXPECT_EQ(table.get<Thing>(rid + 1).error().message,
            "The resource id " + std::to_string(rid + 1) + " is invalid.");
}

TEST(ResourceTable, WorkStillUsingAnObjectKeepsItAliveAfterClose) {
  ResourceTable table;
  int closed = 0;
  const ResourceId rid = table.add(std::make_shared<Thing>(&closed));
  std::shared_ptr<Thing> in_use = *table.get<Thing>(rid);
  EXPECT_TRUE(table.close(rid));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(table.close(rid));
  EXPECT_EQ(in_use->closed, &closed);  // still a valid object
  EXPECT_EQ(in_use.use_count(), 1);
}

// `plugin:resources|close` through the dispatcher, from web view `webview` of window `window`.
std::string close_call(Hub& hub, nlohmann::json payload, std::string webview = "main",
                       std::string window = "main") {
  permissions::GrantTable table;
  table.allowed["plugin:resources|close"] = {
      permissions::CommandGrant{permissions::ContextKind::Local, "", {"*"}, {}, std::nullopt}};
  auto grants =
      permissions::Authoriser::create(std::move(table), {"bridge://localhost", std::nullopt, {}});
  Dispatcher dispatcher(
      "k", **grants, {}, {}, [](std::string_view) {}, &hub);
  Answers answers;
  dispatcher.dispatch({.command = "plugin:resources|close",
                       .caller_url = *net::Url::parse("bridge://localhost"),
                       .body = std::move(payload),
                       .invoke_key = "k"},
                      {webview, window}, answers.sink());
  return answers.only();
}

TEST(ResourcesClose, SearchesWebViewWindowAppAndFailsTheSecondTime) {
  Hub hub;
  int closed = 0;
  const ResourceId in_app = hub.resources.app().add(std::make_shared<Thing>(&closed));
  const ResourceId in_view = hub.resources.webview("main")->add(std::make_shared<Thing>(&closed));
  const ResourceId in_window = hub.resources.window("main")->add(std::make_shared<Thing>(&closed));
  // An application resource closes from any page; a web view's only from that web view.
  EXPECT_EQ(close_call(hub, {{"rid", in_app}}, "w2", "w2"), "<ok>");
  EXPECT_EQ(close_call(hub, {{"rid", in_app}}),
            "The resource id " + std::to_string(in_app) + " is invalid.");
  EXPECT_EQ(close_call(hub, {{"rid", in_view}}, "w2", "w2"),
            "The resource id " + std::to_string(in_view) + " is invalid.");
  EXPECT_EQ(close_call(hub, {{"rid", in_view}}), "<ok>");
  EXPECT_EQ(close_call(hub, {{"rid", in_window}}), "<ok>");
  EXPECT_EQ(closed, 3);
  EXPECT_EQ(close_call(hub, {{"rid", "1"}}).rfind("invalid args `rid` for command `close`: ", 0),
            0u);
  // Not wrapped into another id: a negative or too large number is refused as it is.
  for (const json& bad : {json(-1), json(4294967296), json(1.5)}) {
    EXPECT_EQ(
        close_call(hub, {{"rid", bad}}),
        "invalid args `rid` for command `close`: invalid value: " + bad.dump() + ", expected u32");
  }
  EXPECT_EQ(close_call(hub, nlohmann::json::object()),
            "invalid args `rid` for command `close`: command close missing required key rid");
}

TEST(ResourceTables, DestroyedWebViewAndWindowCloseTheirObjects) {
  Hub hub;
  int closed = 0;
  hub.resources.webview("main")->add(std::make_shared<Thing>(&closed));
  hub.resources.webview("main")->add(std::make_shared<Thing>(&closed));
  hub.resources.window("main")->add(std::make_shared<Thing>(&closed));
  hub.resources.app().add(std::make_shared<Thing>(&closed));
  hub.webview_destroyed("main");
  EXPECT_EQ(closed, 2);
  hub.window_destroyed("main");
  EXPECT_EQ(closed, 3);
  EXPECT_EQ(hub.resources.app().size(), 1u);
}

// Work that finishes after its web view or window is gone (an update check, say) must not leave
// an object behind that nothing will ever close: whether it asks for the table again or kept the
// one it had, what it adds is closed at once. A web view made again under the label keeps
// objects as before.
TEST(ResourceTables, NothingIsKeptForAWebViewOrWindowThatIsGone) {
  Hub hub;
  int closed = 0;
  auto held = hub.resources.webview("main");
  hub.webview_destroyed("main");
  hub.window_destroyed("main");
  held->add(std::make_shared<Thing>(&closed));
  hub.resources.webview("main")->add(std::make_shared<Thing>(&closed));
  hub.resources.window("main")->add(std::make_shared<Thing>(&closed));
  EXPECT_EQ(closed, 3);
  EXPECT_EQ(
      held->size() + hub.resources.webview("main")->size() + hub.resources.window("main")->size(),
      0u);

  hub.webview_created("main", "main", [](std::string) {});
  const ResourceId rid = hub.resources.webview("main")->add(std::make_shared<Thing>(&closed));
  hub.resources.window("main")->add(std::make_shared<Thing>(&closed));
  EXPECT_EQ(closed, 3);
  EXPECT_EQ(hub.resources.webview("main")->size(), 1u);
  EXPECT_EQ(hub.resources.window("main")->size(), 1u);
  EXPECT_EQ(close_call(hub, {{"rid", rid}}), "<ok>");
}

}  // namespace
}  // namespace mirel::bridge
