// The command families app, window, webview, path, image, resources and tray in the built shell:
// every granted command called once from the built-in page, and what GDK answers compared with
// what the X server says.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "commands_pages.hpp"
#include "report_server.hpp"
#include "shell_harness.hpp"

namespace mirel::e2e {
namespace {

using nlohmann::json;

// One row: the command, its arguments and what must come back: {"ok": value}, {"err": text}, or
// {"type": name} for answers that depend on the screen (compared with the X server below).
struct Row {
  std::string command;
  json args;
  json expect;
};

json ok(json value) {
  return {{"ok", std::move(value)}};
}
json err(std::string text) {
  return {{"err", std::move(text)}};
}
json of_type(const char* name) {
  return {{"type", name}};
}

std::vector<Row> granted_commands(int scale) {
  const json none = json::object();
  std::vector<Row> rows{
      {"plugin:app|version", none, ok("0.1.0")},
      {"plugin:app|name", none, ok("Mirel")},
      {"plugin:app|bridge_version", none, ok("2.11.5")},
      {"plugin:app|identifier", none, ok(MIREL_IDENTIFIER)},
      {"plugin:app|bundle_type", none, ok("app")},
      {"plugin:app|supports_multiple_windows", none, ok(true)},
      {"plugin:app|register_listener", none, err("Command register_listener not found")},
      {"plugin:app|remove_listener", none, err("Command remove_listener not found")},

      {"plugin:window|get_all_windows", none, ok({"main"})},
      {"plugin:window|title", none, ok("Mirel")},
      {"plugin:window|theme", none, ok("light")},
      {"plugin:window|scale_factor", none, ok(scale)},
      {"plugin:window|inner_position", none, of_type("object")},
      {"plugin:window|outer_position", none, of_type("object")},
      {"plugin:window|inner_size", none, of_type("object")},
      {"plugin:window|outer_size", none, of_type("object")},
      {"plugin:window|cursor_position", none, ok({{"x", 321}, {"y", 123}})},
      {"plugin:window|current_monitor", none, of_type("object")},
      {"plugin:window|primary_monitor", none, of_type("object")},
      {"plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}}, of_type("object")},
      {"plugin:window|available_monitors", none, of_type("array")},
      {"plugin:window|is_always_on_top", none, ok(false)},
      {"plugin:window|is_closable", none, ok(true)},
      {"plugin:window|is_decorated", none, ok(true)},
      {"plugin:window|is_enabled", none, ok(true)},
      {"plugin:window|is_focused", none, of_type("boolean")},
      {"plugin:window|is_fullscreen", none, ok(false)},
      {"plugin:window|is_maximizable", none, ok(true)},
      {"plugin:window|is_maximized", none, ok(false)},
      {"plugin:window|is_minimizable", none, ok(true)},
      {"plugin:window|is_minimized", none, ok(false)},
      {"plugin:window|is_resizable", none, ok(true)},
      {"plugin:window|is_visible", none, ok(true)},
      {"plugin:window|activity_name", none, err("Command activity_name not found")},
      {"plugin:window|scene_identifier", none, err("Command scene_identifier not found")},
      {"plugin:window|title", {{"label", "nope"}}, err("window not found")},
      {"plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}, ok(nullptr)},

      {"plugin:webview|get_all_webviews", none,
       ok({{{"window_label", "main"}, {"label", "main"}}})},
      {"plugin:webview|webview_position", none, of_type("object")},
      {"plugin:webview|webview_size", none, of_type("object")},
      {"plugin:webview|webview_size", {{"label", "nope"}}, err("webview not found")},
      {"plugin:webview|internal_toggle_devtools", none,
       err("Command internal_toggle_devtools not found")},

      {"plugin:path|join", {{"paths", {"a", "b/../c"}}}, ok("a/c")},
      {"plugin:path|normalize", {{"path", "/a/./b/.."}}, ok("/a")},
      {"plugin:path|resolve", {{"paths", {"/x", "y"}}}, ok("/x/y")},
      {"plugin:path|resolve_directory", {{"directory", 25}}, ok("/st/" MIREL_IDENTIFIER)},
      {"plugin:path|resolve_directory",
       {{"directory", 25}, {"path", "logs/../x"}},
       ok("/st/" MIREL_IDENTIFIER "/x")},
      {"plugin:path|resolve_directory", {{"directory", 99}}, err("unknown path")},
      {"plugin:path|dirname", {{"path", "/a/b"}}, ok("/a")},
      {"plugin:path|dirname", {{"path", "/"}}, err("path does not have a parent")},
      {"plugin:path|extname", {{"path", "/a/b"}}, err("path does not have an extension")},
      {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, ok("b")},
      {"plugin:path|basename", {{"path", "/"}}, err("path does not have a basename")},
      {"plugin:path|is_absolute", {{"path", "/a"}}, ok(true)},
      {"plugin:path|join",
       {{"paths", "a"}},
       err("invalid args `paths` for command `join`: "
           "[json.exception.type_error.302] type must be "
           "array, but is string")},

      {"plugin:image|from_bytes",
       {{"bytes", {1, 2}}},
       err("reading image files is not available in this build")},
      {"plugin:image|from_path",
       {{"path", "/etc/passwd"}},
       err("reading image files is not available in this build")},
      {"plugin:image|rgba", {{"rid", 1}}, err("The resource id 1 is invalid.")},
      {"plugin:image|size", {{"rid", 1}}, err("The resource id 1 is invalid.")},
      {"plugin:image|new",
       {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
       err("image error: the rgba data has 3 bytes, which is not the 4 bytes per pixel of a 1x1 "
           "image")},
      {"plugin:resources|close", {{"rid", 1}}, err("The resource id 1 is invalid.")},
  };
  for (const char* tray : {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                           "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                           "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}) {
    rows.push_back({std::string("plugin:tray|") + tray, none, err("plugin tray not found")});
  }
  return rows;
}

std::string type_of(const json& value) {
  if (value.is_object()) return "object";
  if (value.is_array()) return "array";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  return "null";
}

// xwininfo's "Label: value" lines of a window.
int xwininfo_value(const std::string& info, const std::string& label) {
  const auto at = info.find(label + ":");
  if (at == std::string::npos) return -1;
  return std::atoi(info.c_str() + at + label.size() + 1);
}

// Whether the X server's keyboard focus is on window `id` or one of its children (GDK focuses a
// child of its own).
bool focus_is_in(const std::string& id) {
  const std::string focus = run_command("xdotool getwindowfocus -f");
  if (focus.empty()) return false;
  const unsigned long focused = std::strtoul(focus.c_str(), nullptr, 10);
  if (focused == 0) return false;
  if (focused == std::strtoul(id.c_str(), nullptr, 16)) return true;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx ", focused);
  return run_command("xwininfo -children -id " + id).find(hex) != std::string::npos;
}

class CommandsE2E : public OwnDisplayTest {
 protected:
  std::optional<json> run_page(bool maximize, std::optional<Shell>& shell, int scale = 1) {
    rows_ = granted_commands(scale);
    json calls = json::array();
    for (const auto& row : rows_) calls.push_back({row.command, row.args});
    std::string script = replace_all(kCommandsScript, "CALLS", calls.dump());
    script = replace_all(script, "REPORT_URL", server_.url());
    script = replace_all(script, "MAXIMIZE", maximize ? "true" : "false");
    Shell::Options options{.window_url = "bridge://localhost/"};
    options.env = {{"MIREL_TEST_PAGE_SCRIPT", script},
                   {"XDG_STATE_HOME", "/st"},
                   {"GDK_SCALE", std::to_string(scale)}};
    shell.emplace(options);
    return server_.wait_report();
  }

  // Every granted command once, then the answers against the X server, with GDK drawing at
  // `scale` device pixels per logical one.
  void every_command_at_scale(int scale);

  std::vector<Row> rows_;
  ReportServer server_;
};

void CommandsE2E::every_command_at_scale(int scale) {
  // The pointer is put somewhere known before the page asks for it.
  run_command("xdotool mousemove 321 123");
  std::optional<Shell> shell;
  const auto report = run_page(false, shell, scale);
  ASSERT_TRUE(report && report->is_object()) << "the page sent no report";
  const json& table = (*report)["table"];
  ASSERT_EQ(table.size(), rows_.size());
  std::map<std::string, json> answers;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    const json& got = table[i];
    SCOPED_TRACE(row.command + " " + row.args.dump());
    if (row.expect.contains("type")) {
      ASSERT_TRUE(got.contains("ok")) << got.dump();
      EXPECT_EQ(type_of(got["ok"]), row.expect["type"]) << got.dump();
      answers[row.command] = got["ok"];
    } else {
      EXPECT_EQ(got, row.expect);
    }
  }
  EXPECT_EQ((*report)["pathPlugin"], json({{"sep", "/"}, {"delimiter", ":"}}));

  // The image's life, its bytes and size, and closing it twice.
  const json rid = (*report)["rid"];
  ASSERT_TRUE(rid.is_number_unsigned()) << report->dump();
  EXPECT_EQ((*report)["imageRgba"], json({1, 2, 3, 4, 250, 251, 252, 253}));
  EXPECT_EQ((*report)["imageSize"], ok({{"width", 2}, {"height", 1}}));
  EXPECT_EQ((*report)["closed"], ok(nullptr));
  const std::string invalid = "The resource id " + rid.dump() + " is invalid.";
  EXPECT_EQ((*report)["closedAgain"], err(invalid));
  EXPECT_EQ((*report)["sizeAfterClose"], err(invalid));
  EXPECT_EQ((*report)["hostile"], json(std::vector<std::string>(11, "err")));
  EXPECT_EQ((*report)["flood"], 500);

  // The window as the X server has it (no window manager: the frame is the window itself).
  const std::string id = mapped_window("Mirel", shell->pid());
  ASSERT_FALSE(id.empty());
  const std::string info = run_command("xwininfo -id " + id);
  const int x = xwininfo_value(info, "Absolute upper-left X");
  const int y = xwininfo_value(info, "Absolute upper-left Y");
  const int width = xwininfo_value(info, "Width");
  const int height = xwininfo_value(info, "Height");
  const json& inner_pos = answers["plugin:window|inner_position"];
  const json& inner = answers["plugin:window|inner_size"];
  EXPECT_EQ(answers["plugin:window|outer_position"], json({{"x", x}, {"y", y}}));
  EXPECT_EQ(answers["plugin:window|outer_size"], json({{"width", width}, {"height", height}}));
  // The content is the web view: as wide as the window, below the menu bar, down to the bottom.
  EXPECT_EQ(inner_pos["x"], x);
  EXPECT_GT(inner_pos["y"].get<int>(), y);
  EXPECT_EQ(inner["width"], width);
  EXPECT_EQ(inner_pos["y"].get<int>() + inner["height"].get<int>(), y + height);
  // The page measures in logical pixels.
  const json& viewport = (*report)["viewport"];
  EXPECT_EQ(json({inner["width"], inner["height"]}),
            json({viewport[0].get<int>() * scale, viewport[1].get<int>() * scale}));
  EXPECT_EQ(answers["plugin:webview|webview_size"], inner);
  EXPECT_EQ(answers["plugin:webview|webview_position"],
            json({{"x", 0}, {"y", inner_pos["y"].get<int>() - y}}));

  // The screen: one monitor of the root window's size, no panels.
  const std::string root = run_command("xwininfo -root");
  const json screen = {{"width", xwininfo_value(root, "Width")},
                       {"height", xwininfo_value(root, "Height")}};
  const json& monitor = answers["plugin:window|current_monitor"];
  EXPECT_EQ(monitor["size"], screen);
  EXPECT_EQ(monitor["position"], json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(monitor["workArea"], json({{"position", {{"x", 0}, {"y", 0}}}, {"size", screen}}));
  EXPECT_EQ(monitor["scaleFactor"], scale);
  EXPECT_TRUE(monitor["name"].is_string() || monitor["name"].is_null());
  EXPECT_EQ(answers["plugin:window|primary_monitor"], monitor);
  EXPECT_EQ(answers["plugin:window|monitor_from_point"], monitor);
  EXPECT_EQ(answers["plugin:window|available_monitors"], json::array({monitor}));

  // The keyboard focus: the X server's focus is in this window exactly when the page says so.
  const json focused =
      table[std::find_if(rows_.begin(), rows_.end(),
                         [](const Row& r) { return r.command == "plugin:window|is_focused"; }) -
            rows_.begin()]["ok"];
  EXPECT_EQ(focused.get<bool>(), focus_is_in(id));
  EXPECT_TRUE(alive(shell->pid()));
}

TEST_F(CommandsE2E, EveryGrantedCommandAnswersAsTheWindowReallyIs) {
  every_command_at_scale(1);
}

// GDK at two device pixels per logical one: every position and size is in device pixels.
TEST_F(CommandsE2E, AtScaleTwoTheAnswersAreInDevicePixels) {
  every_command_at_scale(2);
}

// Maximizing needs a window manager: openbox runs on the test's own display.
TEST_F(CommandsE2E, MaximizesAndRestoresUnderAWindowManager) {
  if (run_command("command -v openbox").empty()) GTEST_SKIP() << "openbox is not installed";
  const pid_t wm = fork();
  if (wm == 0) {
    // Its complaints about the missing desktop menu are not the test's business.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::optional<Shell> shell;
  const auto report = run_page(true, shell);
  kill(wm, SIGTERM);
  waitpid(wm, nullptr, 0);
  ASSERT_TRUE(report && report->is_object()) << "the page sent no report";
  const json& max = (*report)["max"];
  EXPECT_EQ(max["before"]["maximized"], false) << max.dump();
  EXPECT_EQ(max["toggle1"], ok(nullptr));
  EXPECT_EQ(max["maximized"]["maximized"], true) << max.dump();
  EXPECT_EQ(max["toggle2"], ok(nullptr));
  EXPECT_EQ(max["restored"]["maximized"], false) << max.dump();
  // Maximized, the whole window fills the monitor's work area; restored, it has its size again.
  EXPECT_EQ(max["maximized"]["outer"], max["monitor"]["workArea"]["size"]) << max.dump();
  EXPECT_GT(max["maximized"]["inner"]["width"].get<int>(),
            max["before"]["inner"]["width"].get<int>());
  EXPECT_EQ(max["restored"]["inner"], max["before"]["inner"]) << max.dump();
}

}  // namespace
}  // namespace mirel::e2e
