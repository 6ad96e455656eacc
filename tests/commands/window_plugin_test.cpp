// The window, web-view and app families over a headless platform with a scripted desktop: the
// label rule, the shapes in physical pixels, the windowing layer's failures and argument texts.
#include "commands/window_plugin.hpp"

#include <gtest/gtest.h>

#include "call_fixture.hpp"
#include "commands/app_plugin.hpp"
#include "commands/shapes.hpp"
#include "support/headless.hpp"

namespace mirel::commands {
namespace {

using nlohmann::json;
using testing::call;

// Describes a display 1000 high whose work area leaves out the top 30 rows. A null name gives a
// monitor without a name, and it has to be tested first because a std::string cannot be built from
// a null pointer.
platform::Monitor monitor(const char* name, double x, double width, double scale) {
  return {.name = name ? std::optional<std::string>(name) : std::nullopt,
          .bounds = {{x, 0}, {width, 1000}},
          .work_area = {{x, 30}, {width, 970}},
          .scale_factor = scale};
}

// Gives the same fixed answers for each window, so expected values can be read off this class.
// Setting broken makes the geometry, monitor list, primary monitor and cursor queries fail;
// current_monitor and webview_bounds ignore it. The members are public because the tests change
// them between calls.
class ScriptedDesktop final : public platform::Desktop {
 public:
  // The outer frame starts 50 above the inner area and is 50 taller (20 against 70, 1250 against
  // 1200), so a mix-up of inner and outer shows in both position and size.
  Result<platform::WindowGeometry> geometry(platform::Window&) const override {
    if (broken) return fail("failed to get window geometry");
    return platform::WindowGeometry{
        .inner = {{20, 70}, {1600, 1200}}, .outer = {{20, 20}, {1600, 1250}}, .scale_factor = 2};
  }
  Result<platform::Size> inner_size(platform::Window& window) const override {
    // Built on geometry so that a broken desktop reports the same failure text here as for the
    // full geometry.
    auto all = geometry(window);
    if (!all) return std::unexpected(all.error());
    return all->inner.size;
  }
  Result<double> scale_factor(platform::Window& window) const override {
    auto all = geometry(window);
    if (!all) return std::unexpected(all.error());
    return all->scale_factor;
  }
  platform::WindowStates states(platform::Window&) const override { return states_; }
  platform::Theme theme(platform::Window&) const override { return platform::Theme::Dark; }
  // Success with an empty optional means that the window is on no known monitor. It is not a
  // failure, and the command must answer null for it.
  Result<std::optional<platform::Monitor>> current_monitor(platform::Window&) const override {
    return std::optional<platform::Monitor>{};
  }
  Result<std::optional<platform::Monitor>> primary_monitor() const override {
    if (broken) return fail("failed to get monitor");
    return std::optional(monitors_[0]);
  }
  Result<std::vector<platform::Monitor>> monitors() const override {
    if (broken) return fail("failed to get monitor");
    return monitors_;
  }
  // Multiplying by the scale makes the argument visible in the answer: a scale of 2 gives (10,
  // 12), which the cursor test expects.
  Result<platform::Position> cursor_position(double scale) const override {
    if (broken) return fail("failed to get cursor position");
    return platform::Position{5 * scale, 6 * scale};
  }
  Result<platform::Rect> webview_bounds(platform::Window&) const override {
    return platform::Rect{{0, 50}, {1600, 1200}};
  }

  bool broken = false;
  // Fields not named here keep the defaults of the struct, which is where the expected is_visible
  // answer comes from.
  platform::WindowStates states_{.maximizable = false, .minimized = true};
  // The monitors lie side by side: the first covers x from 0 to 1920, the second from 1920 to
  // 4480. The monitor_from_point checks depend on these edges.
  std::vector<platform::Monitor> monitors_{monitor("left", 0, 1920, 1),
                                           monitor(nullptr, 1920, 2560, 2)};
};

// The headless application with the scripted desktop.
class App final : public platform::Application {
 public:
  // The web view's label differs from its window's label, so a lookup that confuses the two cannot
  // pass unnoticed. Creation order matters as well, since the listing tests expect main before
  // second.
  App() {
    for (const char* label : {"main", "second"}) {
      EXPECT_TRUE(
          inner.create_window({.label = label, .title = std::string("title of ") + label},
                              {.label = std::string(label) + "-view", .window_label = label}));
    }
  }
  // This and the following overrides hand the work to the inner headless application; only desktop
  // answers differently.
  void post(platform::Task task) override { inner.post(std::move(task)); }
  bool is_main_thread() const override { return inner.is_main_thread(); }
  void set_menu(platform::MenuBar menu) override { inner.set_menu(std::move(menu)); }
  Result<platform::Window*> create_window(platform::WindowSpec w,
                                          platform::WebViewSpec v) override {
    return inner.create_window(std::move(w), std::move(v));
  }
  platform::Window* find_window(std::string_view label) override {
    return inner.find_window(label);
  }
  platform::WebView* find_webview(std::string_view label) override {
    return inner.find_webview(label);
  }
  std::vector<platform::Window*> windows() override { return inner.windows(); }
  int run(platform::RunEventHandler handler) override { return inner.run(std::move(handler)); }
  void exit(int code) override { inner.exit(code); }
  // The pointer refers to a member, so it is valid only as long as this App.
  platform::Desktop* desktop() override { return &scripted; }

  // Public so that tests can reach the fake windows behind the platform interface and see what a
  // command did to them.
  mirel::testing::HeadlessApp inner;
  ScriptedDesktop scripted;
};

// The caller used by most tests here. A command without a label acts on this caller's own window
// or web view.
const bridge::CallSite kMain{.webview_label = "main-view", .window_label = "main"};

// A missing or null label means the caller's window, a string names any other window, and an
// unknown name fails. A label of the wrong type is an argument error, so it must not fall back to
// the caller.
TEST(WindowFamily, LabelRule) {
  App app;
  WindowPlugin plugin(app);
  EXPECT_EQ(call(plugin, "title", json::object(), nullptr, kMain).text(), "\"title of main\"");
  EXPECT_EQ(call(plugin, "title", json{{"label", nullptr}}, nullptr, kMain).text(),
            "\"title of main\"");
  EXPECT_EQ(call(plugin, "title", json{{"label", "second"}}, nullptr, kMain).text(),
            "\"title of second\"");
  EXPECT_EQ(call(plugin, "title", json{{"label", "nope"}}, nullptr, kMain).text(),
            "error: window not found");
  EXPECT_EQ(call(plugin, "title", json{{"label", 7}}, nullptr, kMain).text(),
            "error: invalid args `label` for command `title`: [json.exception.type_error.302] "
            "type must be string, but is number");
  // A caller whose window is gone.
  EXPECT_EQ(call(plugin, "inner_size", json::object(), nullptr, {"x", "gone"}).text(),
            "error: window not found");
  // This command is not about one window, so a label that matches nothing does no harm. The answer
  // is an array of labels.
  EXPECT_EQ(call(plugin, "get_all_windows", json{{"label", "ignored"}}, nullptr, kMain).json(),
            json({"main", "second"}));
  // These names must be declined and not answered with an error.
  for (const char* absent : {"activity_name", "scene_identifier", "set_title", "close"}) {
    EXPECT_EQ(call(plugin, absent, json::object(), nullptr, kMain).text(), "<not taken>");
  }
}

TEST(WindowFamily, ShapesStatesAndMonitors) {
  App app;
  WindowPlugin plugin(app);
  // Shorthand for calls that are expected to succeed as the main window. Failures in this test use
  // call directly and compare the text.
  auto q = [&](const char* command, json args = json::object()) {
    return call(plugin, command, std::move(args), nullptr, kMain).json();
  };
  // The scripted numbers come back unchanged although the scale is 2: positions and sizes are in
  // physical pixels and are not divided by the scale.
  EXPECT_EQ(q("inner_position"), json({{"x", 20}, {"y", 70}}));
  EXPECT_EQ(q("outer_position"), json({{"x", 20}, {"y", 20}}));
  EXPECT_EQ(q("inner_size"), json({{"width", 1600}, {"height", 1200}}));
  EXPECT_EQ(q("outer_size"), json({{"width", 1600}, {"height", 1250}}));
  EXPECT_EQ(q("scale_factor"), 2);
  EXPECT_EQ(q("theme"), "dark");
  EXPECT_EQ(q("cursor_position"), json({{"x", 10}, {"y", 12}}));
  EXPECT_EQ(q("current_monitor"), nullptr);
  EXPECT_EQ(
      q("primary_monitor"),
      json({{"name", "left"},
            {"size", {{"width", 1920}, {"height", 1000}}},
            {"position", {{"x", 0}, {"y", 0}}},
            {"workArea",
             {{"position", {{"x", 0}, {"y", 30}}}, {"size", {{"width", 1920}, {"height", 970}}}}},
            {"scaleFactor", 1}}));
  const json all = q("available_monitors");
  ASSERT_EQ(all.size(), 2u);
  // A nameless monitor keeps the key with a null value.
  EXPECT_EQ(all[1]["name"], nullptr);
  // A monitor includes its left edge and excludes its right one: 1919.5 is still on the first,
  // 1920 already on the second, and 4480 (1920 + 2560) is past both.
  EXPECT_EQ(q("monitor_from_point", {{"x", 1919.5}, {"y", 999}})["name"], "left");
  EXPECT_EQ(q("monitor_from_point", {{"x", 1920}, {"y", 0}}), all[1]);
  EXPECT_EQ(q("monitor_from_point", {{"x", 4480}, {"y", 0}}), nullptr);
  EXPECT_EQ(q("monitor_from_point", {{"x", -1}, {"y", 0}}), nullptr);
  EXPECT_EQ(call(plugin, "monitor_from_point", json{{"x", 1}}, nullptr, kMain).text(),
            "error: invalid args `y` for command `monitor_from_point`: command monitor_from_point "
            "missing required key y");
  EXPECT_EQ(call(plugin, "monitor_from_point", json{{"x", "1"}, {"y", 1}}, nullptr, kMain).text(),
            "error: invalid args `x` for command `monitor_from_point`: "
            "[json.exception.type_error.302] type must be number, but is string");
  EXPECT_EQ(q("is_minimized"), true);
  EXPECT_EQ(q("is_maximizable"), false);
  EXPECT_EQ(q("is_visible"), true);

  // A window that cannot be maximized stays as it is; one that can is toggled.
  EXPECT_EQ(q("internal_toggle_maximize"), nullptr);
  // The command answers null whether or not it did anything, so the fake window's own flag is what
  // tells the two cases apart.
  EXPECT_FALSE(app.inner.fake_window("main")->maximized_);
  app.scripted.states_.maximizable = true;
  EXPECT_EQ(q("internal_toggle_maximize"), nullptr);
  EXPECT_TRUE(app.inner.fake_window("main")->maximized_);
}

// The scripted messages carry no "runtime error: " prefix, so its presence in the answers shows
// that failures of the windowing layer are marked as such on their way to the caller.
TEST(WindowFamily, WindowingFailuresAreRuntimeErrors) {
  App app;
  app.scripted.broken = true;
  WindowPlugin plugin(app);
  for (const auto& [command, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"inner_size", "runtime error: failed to get window geometry"},
           {"scale_factor", "runtime error: failed to get window geometry"},
           {"available_monitors", "runtime error: failed to get monitor"},
           {"primary_monitor", "runtime error: failed to get monitor"},
           {"cursor_position", "runtime error: failed to get cursor position"},
       }) {
    EXPECT_EQ(call(plugin, command, json::object(), nullptr, kMain).text(),
              std::string("error: ") + text)
        << command;
  }
  // Without a windowing system at all.
  mirel::testing::HeadlessApp bare;
  // The window has to exist, so that the failure below is about the missing windowing system and
  // not about an unknown window.
  ASSERT_TRUE(bare.create_window({.label = "main"}, {.label = "main", .window_label = "main"}));
  WindowPlugin headless(bare);
  EXPECT_EQ(call(headless, "inner_size", json::object()).text(),
            "error: runtime error: no windowing system");
}

// Here labels name web views, not windows: "second-view" is found, while "main" is only a window's
// label and must fail.
TEST(WebviewFamily, ReferencesAndGeometry) {
  App app;
  WebviewPlugin plugin(app);
  EXPECT_EQ(call(plugin, "get_all_webviews", json::object(), nullptr, kMain).text(),
            R"([{"label":"main-view","window_label":"main"},)"
            R"({"label":"second-view","window_label":"second"}])");
  // The answer comes from webview_bounds and not from the window geometry, which would give (20,
  // 70).
  EXPECT_EQ(call(plugin, "webview_position", json::object(), nullptr, kMain).json(),
            json({{"x", 0}, {"y", 50}}));
  EXPECT_EQ(call(plugin, "webview_size", json{{"label", "second-view"}}, nullptr, kMain).json(),
            json({{"width", 1600}, {"height", 1200}}));
  EXPECT_EQ(call(plugin, "webview_size", json{{"label", "main"}}, nullptr, kMain).text(),
            "error: webview not found");
  EXPECT_EQ(call(plugin, "internal_toggle_devtools", json::object(), nullptr, kMain).text(),
            "<not taken>");
}

// The identity is handed to the plugin, while bridge_version is a separate number that differs
// from the application's version.
TEST(AppFamily, IdentityAndPackageKind) {
  AppPlugin plugin({.product_name = "Mirel", .version = "0.1.0", .identifier = "com.example.m"});
  EXPECT_EQ(call(plugin, "version", json::object()).text(), "\"0.1.0\"");
  EXPECT_EQ(call(plugin, "name", json::object()).text(), "\"Mirel\"");
  EXPECT_EQ(call(plugin, "bridge_version", json::object()).text(), "\"2.11.5\"");
  // The command needs no arguments, so even a bytes payload is accepted, unlike for commands that
  // look up a key.
  EXPECT_EQ(call(plugin, "identifier", bridge::Bytes{"x"}).text(), "\"com.example.m\"");
  EXPECT_EQ(call(plugin, "bundle_type", json::object()).text(), "\"app\"");
  EXPECT_EQ(call(plugin, "supports_multiple_windows", json::object()).text(), "true");
  for (const char* absent : {"register_listener", "remove_listener", "app_hide"}) {
    EXPECT_EQ(call(plugin, absent, json::object()).text(), "<not taken>");
  }
}

}  // namespace
}  // namespace mirel::commands
