// The menu family in the built shell: a built-in page builds a menu, shows it as the
// application menu, and hears its items when the user presses their accelerators; the menu bar
// on screen is read back from the widgets (MIREL_TEST_MENU_LOG). Every granted menu command is
// called once from the built-in page, with hostile calls after them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "menu_pages.hpp"
#include "shell_harness.hpp"

namespace mirel::e2e {
namespace {

using nlohmann::json;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Takes the JSON reports of a page, in arrival order.
class Reports {
 public:
  Reports() {
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      reports_.push_back(json::parse(req.body, nullptr, false));
      cv_.notify_all();
      res.set_content("ok", "text/plain");
    });
    // The hosted page (remote content): every menu command is refused by the grants.
    server_.Get("/remote", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<!doctype html><script>
const I = window.__BRIDGE_INTERNALS__;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
(async () => {
  const r = { remote: true };
  for (const command of ['new', 'create_default', 'set_as_app_menu', 'popup']) {
    r[command] = await settle(I.invoke('plugin:menu|' + command, { kind: 'Menu', rid: 1 }));
  }
  fetch('/report', { method: 'POST', body: JSON.stringify(r) });
})();
</script>)",
                      "text/html");
    });
    // Held until the test lets the page go on.
    server_.Get("/go", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, kStartLimit, [&] { return go_; });
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("go", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Reports() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path = "/report") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The first report that has `key`.
  std::optional<json> wait_for(const std::string& key, std::chrono::seconds limit = kStartLimit) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& r : reports_) {
        if (r.is_object() && r.contains(key)) found = r;
      }
      return found.has_value();
    });
    return found;
  }
  // Waits until `count` reports are exactly `value`.
  bool wait_for_value(const json& value, std::chrono::seconds limit = kStartLimit,
                      std::ptrdiff_t count = 1) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(
        lock, limit, [&] { return std::count(reports_.begin(), reports_.end(), value) >= count; });
  }
  void go() {
    std::lock_guard lock(mutex_);
    go_ = true;
    cv_.notify_all();
  }
  std::vector<json> all() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json> reports_;
  bool go_ = false;
};

class MenuE2E : public OwnDisplayTest {
 protected:
  Shell::Options options(const char* page) const {
    const std::string script =
        replace_all(replace_all(std::string(kMenuPrelude) + page, "REPORT_URL", reports_.url()),
                    "GO_URL", reports_.url("/go"));
    return {.window_url = "bridge://localhost/",
            // A GLib critical (a use of a destroyed widget, for one) ends the shell.
            .env = {{"MIREL_TEST_PAGE_SCRIPT", script},
                    {"MIREL_TEST_MENU_LOG", "1"},
                    {"G_DEBUG", "fatal-criticals"}}};
  }
  Reports reports_;
};

// The Help menu has no items: GTK applications leave such a menu off the menu bar.
constexpr const char* kDefaultBar =
    "menubar main Mirel[About Mirel, -, Quit Mirel {<Primary>q}] | File[Close Window "
    "{<Primary>w}] | Edit[Undo {<Primary>z}, Redo {<Primary><Shift>z}, -, Cut {<Primary>x}, "
    "Copy {<Primary>c}, Paste {<Primary>v}, Select All {<Primary>a}] | View[Toggle Full Screen "
    "{F11}] | Window[Minimize {<Primary>m}, Zoom, -, Close Window {<Primary>w}]";

TEST_F(MenuE2E, APagesMenuReplacesTheMenuBarAndHearsItsItems) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  Shell shell(options(kActivationPage));
  const auto ready = reports_.wait_for("ready");
  ASSERT_TRUE(ready) << testing::PrintToString(shell.events());
  EXPECT_EQ((*ready)["previous"], json({{"ok", nullptr}})) << "the built-in menu has no rid";
  const std::string page_bar =
      "menubar main Tools[Hello {<Primary><Shift>k}, [ ] Wrap {<Primary><Shift>j}, -, "
      "More[~Deep]]";
  ASSERT_TRUE(shell.wait_for_line(page_bar)) << testing::PrintToString(shell.events());
  const auto events = shell.events();
  EXPECT_NE(std::find(events.begin(), events.end(), kDefaultBar), events.end())
      << "the window first showed the built-in menu";

  const std::string id = mapped_window("Mirel", shell.pid());
  ASSERT_FALSE(id.empty());
  run_command("xdotool key --window " + id + " ctrl+shift+k");
  EXPECT_TRUE(reports_.wait_for_value({{"event", "hello"}}))
      << testing::PrintToString(reports_.all());
  run_command("xdotool key --window " + id + " ctrl+shift+j");
  EXPECT_TRUE(reports_.wait_for_value({{"event", "wrap"}}));
  // The check item is checked on screen and in the menu; the page then renames and disables
  // Hello, and the menu bar shows it.
  EXPECT_TRUE(reports_.wait_for("changed"));
  EXPECT_TRUE(shell.wait_for_line(
      "menubar main Tools[~Hi {<Primary><Shift>k}, [x] Wrap {<Primary><Shift>j}, -, More[~Deep]]"))
      << testing::PrintToString(shell.events());
  // A disabled item's accelerator does nothing.
  run_command("xdotool key --window " + id + " ctrl+shift+k ctrl+shift+j");
  EXPECT_TRUE(reports_.wait_for_value({{"event", "wrap"}}));
  const auto all = reports_.all();
  EXPECT_EQ(std::count(all.begin(), all.end(), json({{"event", "hello"}})), 1)
      << testing::PrintToString(all);
  // Wrap has no mnemonic of its own: it gets its first letter, so Alt+T (&Tools) then W
  // chooses it.
  run_command("xdotool key --window " + id + " alt+t w");
  EXPECT_TRUE(reports_.wait_for_value({{"event", "wrap"}}, kStartLimit, 3))
      << testing::PrintToString(reports_.all());
  EXPECT_TRUE(alive(shell.pid()));
}

TEST_F(MenuE2E, AMenuTheUserHasOpenIsNotRebuiltUnderThem) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  Shell shell(options(kOpenMenuPage));
  ASSERT_TRUE(reports_.wait_for("ready")) << testing::PrintToString(shell.events());
  ASSERT_TRUE(shell.wait_for_line("menubar main Tools[Hello]"));
  const std::string id = mapped_window("Mirel", shell.pid());
  ASSERT_FALSE(id.empty());
  // The bar is the window's first row: a click on its first title opens the Tools menu.
  run_command("xdotool mousemove --window " + id + " 12 10 click 1");
  reports_.go();
  ASSERT_TRUE(reports_.wait_for("changed")) << testing::PrintToString(reports_.all());
  const auto before = shell.events();
  EXPECT_EQ(std::count(before.begin(), before.end(), "menubar main Tools[Changed]"), 0)
      << "the bar was rebuilt while its menu was open: " << testing::PrintToString(before);
  // Once the user leaves the menu, the bar shows the change; an item picked there still acts.
  run_command("xdotool key Down Return");
  EXPECT_TRUE(reports_.wait_for_value({{"event", "hello"}}))
      << testing::PrintToString(reports_.all());
  EXPECT_TRUE(shell.wait_for_line("menubar main Tools[Changed]"))
      << testing::PrintToString(shell.events());
}

TEST_F(MenuE2E, AContextMenuShowsAtItsPositionAndItsItemsAreHeard) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  Shell shell(options(kPopupPage));
  const auto shown = reports_.wait_for("popup");
  ASSERT_TRUE(shown) << testing::PrintToString(shell.events());
  EXPECT_EQ((*shown)["popup"], json({{"ok", nullptr}}));
  ASSERT_TRUE(shell.wait_for_line("popup main First, Second"))
      << testing::PrintToString(shell.events());
  // The context menu holds the keyboard: the first item is picked with Down and Return.
  run_command("xdotool key Down Return");
  EXPECT_TRUE(reports_.wait_for_value({{"event", "first"}}))
      << testing::PrintToString(reports_.all());
  EXPECT_TRUE(alive(shell.pid()));
}

TEST_F(MenuE2E, TheHostedPageReachesNoMenuCommandAndTheMenuBarStays) {
  Shell shell({.window_url = reports_.url("/remote"), .env = {{"MIREL_TEST_MENU_LOG", "1"}}});
  const auto report = reports_.wait_for("remote");
  ASSERT_TRUE(report) << testing::PrintToString(shell.events());
  for (const char* command : {"new", "create_default", "set_as_app_menu", "popup"}) {
    EXPECT_EQ(
        (*report)[command],
        json({{"err", std::string("Command plugin:menu|") + command + " not allowed by ACL"}}))
        << command;
  }
  const auto events = shell.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("menubar "); }),
            1);
  EXPECT_NE(std::find(events.begin(), events.end(), kDefaultBar), events.end());
}

TEST_F(MenuE2E, EveryGrantedCommandAnswersOrFailsWithItsText) {
  Shell shell(options(kCommandsPage));
  const auto report = reports_.wait_for("flood", std::chrono::seconds(180));
  ASSERT_TRUE(report) << testing::PrintToString(reports_.all())
                      << testing::PrintToString(shell.events());
  const json ok_null = {{"ok", nullptr}};
  const json expected = {
      {"new", {"rid", "m"}},
      {"create_default", {"number", "string"}},
      {"append", ok_null},
      {"prepend", ok_null},
      {"insert", ok_null},
      {"items",
       {{"ok", {{"rid", "p", "MenuItem"}, {"rid", "c", "Check"}, {"rid", "a", "MenuItem"}}}}},
      {"get", {{"ok", {"rid", "c", "Check"}}}},
      {"remove", ok_null},
      {"remove_at", ok_null},
      {"text", {{"ok", "A"}}},
      {"set_text", ok_null},
      {"is_enabled", {{"ok", true}}},
      {"set_enabled", ok_null},
      {"set_accelerator", ok_null},
      {"is_checked", {{"ok", true}}},
      {"set_checked", ok_null},
      {"set_icon", {{"err", "menu error: a MenuItem has no icon"}}},
      {"popup", ok_null},
      {"set_as_app_menu", ok_null},
      {"set_as_window_menu", ok_null},
      {"set_as_windows_menu_for_nsapp", ok_null},
      {"set_as_help_menu_for_nsapp", ok_null},
      {"unknownRid", {{"err", "The resource id 1 is invalid."}}},
      {"badAccelerator",
       {{"err", "menu error: invalid accelerator \"Ctrl+Nope\": unknown key `Nope`"}}},
      {"selfAppend",
       {{"err", "menu error: a Menu cannot be placed inside another menu; use a Submenu"}}},
      {"noWindow", {{"err", "window not found"}}},
      {"reappend", ok_null},
      {"deep", {{"err", "menu error: menus may be nested at most 32 levels deep"}}},
      {"cycle", {{"err", "menu error: an item cannot be placed inside itself or its own items"}}},
      // set_as_app_menu takes no "kind": {rid, kind: 42} is a fine call there.
      {"oddRefused", 47},
      {"flood", 3000},
      {"closedAgain", true},
  };
  json got = *report;
  // The wrong kind's text names the random rid.
  ASSERT_TRUE(got["wrongKind"]["err"].is_string()) << got.dump();
  EXPECT_TRUE(got["wrongKind"]["err"].get<std::string>().starts_with("The resource id "));
  got.erase("wrongKind");
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    EXPECT_EQ(got[it.key()], it.value()) << it.key();
  }
  // The popup was put on screen, and the menu bar shows the page's menu.
  EXPECT_TRUE(shell.wait_for_line("popup main [ ] C, ~A2"))
      << testing::PrintToString(shell.events());
  EXPECT_TRUE(shell.wait_for_line("menubar main [ ] C | ~A2 {<Primary><Shift>y} | P"))
      << testing::PrintToString(shell.events());
  EXPECT_TRUE(alive(shell.pid()));
}

}  // namespace
}  // namespace mirel::e2e
