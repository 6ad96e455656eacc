// The shell's window events: device pixels, no repeats, the drag payloads, and a window wired up
// as start-up wires it (headless): its events reach listeners, a close-request listener keeps it
// open, and its destruction releases the bridge state of its web view.
#include "app/window_events.hpp"

#include <gtest/gtest.h>

#include "app/bridge_state.hpp"
#include "app/webview_setup.hpp"
#include "events/window_events.hpp"
#include "support/headless.hpp"

namespace mirel::events {
namespace {

using nlohmann::json;
using platform::WindowEvent;
using platform::WindowEventKind;

// A single mapper serves the whole test because it remembers what it last reported: an event that
// repeats the same size or position maps to nothing.
TEST(WindowEventMapper, PhysicalPixelsAndNoRepeats) {
  WindowEventMapper mapper;
  // Sizes come in logical pixels and leave in device pixels: 400.5 x 2 = 801 and 300 x 2 = 600.
  auto resize =
      mapper.map({.kind = WindowEventKind::Resized, .size = {400.5, 300}, .scale_factor = 2});
  ASSERT_TRUE(resize);
  EXPECT_EQ(resize->name, "bridge://resize");
  EXPECT_EQ(resize->payload, json({{"width", 801}, {"height", 600}}));
  EXPECT_FALSE(
      mapper.map({.kind = WindowEventKind::Resized, .size = {400.5, 300}, .scale_factor = 2}));
  // Positions are scaled in the same way and may be negative, as on a screen left of the main one:
  // -10 x 2 = -20.
  auto move =
      mapper.map({.kind = WindowEventKind::Moved, .position = {-10, 20}, .scale_factor = 2});
  ASSERT_TRUE(move);
  EXPECT_EQ(move->payload, json({{"x", -20}, {"y", 40}}));
  EXPECT_FALSE(
      mapper.map({.kind = WindowEventKind::Moved, .position = {-10, 20}, .scale_factor = 2}));
  // A scale change reports the new factor together with the size under that factor, so a listener
  // need not wait for a resize: 400 x 1 = 400.
  auto scale =
      mapper.map({.kind = WindowEventKind::ScaleChanged, .size = {400, 300}, .scale_factor = 1});
  ASSERT_TRUE(scale);
  EXPECT_EQ(scale->name, "bridge://scale-change");
  EXPECT_EQ(scale->payload,
            json({{"scaleFactor", 1.0}, {"size", {{"width", 400}, {"height", 300}}}}));

  // These events carry no coordinates. Focus gained and focus lost are one platform kind but two
  // event names, told apart by the flag. All but the theme events have a null payload.
  struct Case {
    WindowEvent event;
    const char* name;
    json payload;
  } cases[] = {
      {{.kind = WindowEventKind::Focused, .focused = true}, "bridge://focus", nullptr},
      {{.kind = WindowEventKind::Focused, .focused = false}, "bridge://blur", nullptr},
      {{.kind = WindowEventKind::CloseRequested}, "bridge://close-requested", nullptr},
      {{.kind = WindowEventKind::Destroyed}, "bridge://destroyed", nullptr},
      {{.kind = WindowEventKind::ThemeChanged, .theme = platform::Theme::Dark},
       "bridge://theme-changed",
       "dark"},
      {{.kind = WindowEventKind::ThemeChanged, .theme = platform::Theme::Light},
       "bridge://theme-changed",
       "light"},
  };
  for (const auto& c : cases) {
    auto mapped = mapper.map(c.event);
    ASSERT_TRUE(mapped) << c.name;
    EXPECT_EQ(mapped->name, c.name);
    EXPECT_EQ(mapped->payload, c.payload) << c.name;
  }
}

// Enter carries paths and a position, Over only a position, and Leave nothing. The second argument
// is the scale factor, so the point (1.5, 2) at factor 2 becomes (3, 4).
TEST(DragEvents, Payloads) {
  using platform::DragDropKind;
  const auto enter = map_drag_event(
      {.kind = DragDropKind::Enter, .paths = {"/tmp/a b.txt"}, .position = {1.5, 2}}, 2);
  EXPECT_EQ(enter.name, "bridge://drag-enter");
  EXPECT_EQ(enter.payload,
            json({{"paths", {"/tmp/a b.txt"}}, {"position", {{"x", 3.0}, {"y", 4.0}}}}));
  const auto over = map_drag_event({.kind = DragDropKind::Over, .position = {1, 2}}, 1);
  EXPECT_EQ(over.payload, json({{"position", {{"x", 1.0}, {"y", 2.0}}}}));
  EXPECT_FALSE(over.payload.contains("paths"));
  EXPECT_EQ(map_drag_event({.kind = DragDropKind::Drop, .paths = {"/x"}}, 1).name,
            "bridge://drag-drop");
  EXPECT_EQ(map_drag_event({.kind = DragDropKind::Leave}, 1).payload, nullptr);
}

// A window "main" assembled and wired as start-up does, on the headless platform.
class WiredWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = std::make_unique<config::BuildContext>(std::move(*config::make_build_context()));
    state_ = std::move(*app::prepare_bridge("0123456789abcdefghij", "linux"));
    app_ = std::make_unique<app::AppContext>(
        app::AppContext{*build_, plugins_, platform_, workers_, state_});
  }
  // The order is essential: assembling and wiring work on the two specs, which are then moved into
  // the new window, so nothing can be added to them afterwards. Window and web view share one
  // label. The result is null if creation fails, so callers assert it first.
  testing::FakeWindow* create(const std::string& label) {
    platform::WindowSpec window{.label = label};
    platform::WebViewSpec webview{
        .label = label, .window_label = label, .url = "bridge://localhost/"};
    app::assemble_webview(*app_, webview);
    app::wire_window_events(*app_, window, webview);
    auto made = platform_.create_window(std::move(window), std::move(webview));
    return made ? platform_.fake_window(label) : nullptr;
  }
  // Adds the record directly to the table, without a call through the dispatcher, on behalf of the
  // document "doc". A failed ASSERT in here leaves only this helper, not the test that called it.
  void listen(const std::string& webview, const std::string& event, ListenTarget target) {
    auto& listeners = state_->events->listeners();
    ASSERT_TRUE(listeners.add(webview, event, {listeners.next_id(), std::move(target), "doc"}));
  }
  // The platform's pending work is run first, so that scripts queued by an event are in the list.
  // The list grows over the life of the web view, which is why some tests look only at its last
  // entry.
  std::vector<std::string> scripts(testing::FakeWindow* window) {
    platform_.run_pending();
    return window->fake_webview().evaluated_scripts();
  }

  // The app context is built from the members above it, so it is declared last and destroyed
  // first.
  std::unique_ptr<config::BuildContext> build_;
  app::PluginRegistry plugins_;
  testing::HeadlessApp platform_;
  app::WorkerPool workers_{1};
  std::shared_ptr<app::BridgeState> state_;
  std::unique_ptr<app::AppContext> app_;
};

TEST_F(WiredWindow, ResizeAndMoveReachWindowListeners) {
  auto* window = create("main");
  ASSERT_TRUE(window);
  listen("main", "bridge://resize", {ListenTarget::Kind::Window, "main"});
  // This listener is expected to stay silent: window events pass over the kind AnyLabel, so the
  // move below adds no second script.
  listen("main", "bridge://move", {ListenTarget::Kind::AnyLabel, "main"});
  window->set_inner_size({640, 480});
  window->set_position({10, 20});
  const auto seen = scripts(window);
  ASSERT_EQ(seen.size(), 1u);
  // The payload lists height before width because the JSON library sorts object keys. The id is 0,
  // as the resize listener was the first to be registered.
  EXPECT_NE(seen[0].find("emitEvent({event: \"bridge://resize\", payload: "
                         "{\"height\":480,\"width\":640}}, [0])"),
            std::string::npos)
      << seen[0];
}

TEST_F(WiredWindow, ACloseRequestListenerKeepsTheWindowOpen) {
  auto* window = create("main");
  ASSERT_TRUE(window);
  listen("main", "bridge://close-requested", {ListenTarget::Kind::Any});
  window->close();
  ASSERT_FALSE(platform_.find_window("main")) << "a listener of kind Any does not keep it";

  // The first window is gone, and its pointer with it, so the second half of the test starts from
  // a new window under the same label.
  window = create("main");
  ASSERT_TRUE(window);
  listen("main", "bridge://close-requested", {ListenTarget::Kind::Window, "main"});
  window->close();
  // The window is still the same one, and the page has been told of the request, so it can decide
  // for itself whether to close.
  ASSERT_EQ(platform_.find_window("main"), window);
  const auto seen = scripts(window);
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.back().find("bridge://close-requested\", payload: null}"), std::string::npos);
}

// A page's listeners belong to its document. The engine's commit of the next document releases
// them even when that document never calls (a remote page): a close-request listener left by a
// local page then no longer keeps the window open.
TEST_F(WiredWindow, ACommitReleasesTheListenersOfThePreviousDocument) {
  auto* window = create("main");
  ASSERT_TRUE(window);
  // The commit has to come before the listener is added, because a commit drops the listeners that
  // the web view already has.
  window->fake_webview().commit_document("doc");
  listen("main", "bridge://close-requested", {ListenTarget::Kind::Window, "main"});
  EXPECT_TRUE(state_->hub->pages.is_current("main", "doc"));
  window->fake_webview().commit_document("remote");
  EXPECT_FALSE(state_->hub->pages.is_current("main", "doc"));
  EXPECT_EQ(state_->events->listeners().size("main"), 0u);
  // No listener is left to hold the window, so the request goes through and the window closes.
  window->close();
  EXPECT_FALSE(platform_.find_window("main"));
}

// Drags over a web view that fills its window are addressed to the window's label as any label:
// listeners of every kind with that label hear them, and those of kind Any; no other does.
TEST_F(WiredWindow, DragEventsReachEveryListenerOfTheWindowsLabel) {
  // The same window serves all four drag events. Listeners from earlier rounds stay in the table
  // but are registered under other event names, so they do not show up in later deliveries.
  auto* window = create("main");
  ASSERT_TRUE(window);
  using Kind = ListenTarget::Kind;
  const struct Case {
    ListenTarget target;
    bool hears;
  } cases[] = {
      {{Kind::Any}, true},
      {{Kind::AnyLabel, "main"}, true},
      {{Kind::Window, "main"}, true},
      {{Kind::Webview, "main"}, true},
      {{Kind::WebviewWindow, "main"}, true},
      {{Kind::App}, false},
      {{Kind::AnyLabel, "other"}, false},
      {{Kind::Window, "other"}, false},
  };
  using platform::DragDropKind;
  for (const auto& [kind, name] : {std::pair{DragDropKind::Enter, "bridge://drag-enter"},
                                   std::pair{DragDropKind::Over, "bridge://drag-over"},
                                   std::pair{DragDropKind::Drop, "bridge://drag-drop"},
                                   std::pair{DragDropKind::Leave, "bridge://drag-leave"}}) {
    SCOPED_TRACE(name);
    auto& listeners = state_->events->listeners();
    std::string wanted;
    for (const auto& c : cases) {
      const EventId id = listeners.next_id();
      ASSERT_TRUE(listeners.add("main", name, {id, c.target, "doc"}));
      // Collects the ids in the form the script uses. In the first round the eight targets get ids
      // 0 to 7 and the first five hear the event, giving "0,1,2,3,4"; the second round starts at
      // 8.
      if (c.hears) wanted += (wanted.empty() ? "" : ",") + std::to_string(id);
    }
    // Invokes the callback that the wiring left in the web view's spec, as the platform would
    // during a drag.
    window->fake_webview().spec().on_drag_drop({.kind = kind, .paths = {"/tmp/a"}});
    const auto seen = scripts(window);
    ASSERT_FALSE(seen.empty());
    const std::string& delivery = seen.back();
    EXPECT_NE(delivery.find(std::string("{event: \"") + name + "\""), std::string::npos)
        << delivery;
    // The comparison covers the whole list up to the end of the script, so an extra id fails the
    // test as surely as a lacking one.
    EXPECT_TRUE(delivery.ends_with("}, [" + wanted + "])")) << delivery;
  }
}

TEST_F(WiredWindow, DestructionReleasesTheWebViewsBridgeState) {
  auto* window = create("main");
  ASSERT_TRUE(window);
  listen("main", "e", {ListenTarget::Kind::Any});
  // A resource whose close() sets a flag outside itself, so the test can see the call even after
  // the object has been released.
  struct Thing : bridge::Resource {
    bool* closed;
    explicit Thing(bool* c) : closed(c) {}
    void close() override { *closed = true; }
  };
  bool closed = false;
  state_->hub->resources.webview("main")->add(std::make_shared<Thing>(&closed));
  // Destroys the window directly instead of asking it to close, so listeners have no say.
  // Resources, listeners and the page's entry must all go: evaluating a script for "main" then
  // fails.
  platform_.destroy_window(window);
  EXPECT_TRUE(closed);
  EXPECT_EQ(state_->events->listeners().size("main"), 0u);
  EXPECT_FALSE(state_->hub->pages.evaluate("main", "1"));
}

}  // namespace
}  // namespace mirel::events
