// The window as the page sees it, in the built shell: its viewport, the order in which key
// presses reach the page and the menu, a web origin that cannot be reached, and the built-in
// fallback page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/build_context.hpp"
#include "shell_harness.hpp"

namespace mirel::e2e {
namespace {

// Pages that report what they see as /report?v=... lines, kept in arrival order.
class ReportingServer {
 public:
  explicit ReportingServer(int port = 0) {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>origin</title><p>origin", "text/html");
    });
    server_.Get("/viewport", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><body><script>const r=()=>fetch('/report?v='+innerWidth+'x'+"
          "innerHeight);addEventListener('resize',r);r()</script>",
          "text/html");
    });
    // A field with the focus. Every key press is reported; with ?prevent the page cancels every
    // key pressed with Ctrl, as a notes editor with its own shortcuts does. The field's value is
    // reported at each change.
    server_.Get("/keys", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><input id=f autofocus><script>"
          "const say=(s)=>fetch('/report?v='+encodeURIComponent(s));"
          "const f=document.getElementById('f');"
          "const prevent=location.search==='?prevent';"
          "addEventListener('keydown',(e)=>{say('key:'+(e.ctrlKey?'ctrl+':'')+e.key);"
          "if(prevent&&e.ctrlKey)e.preventDefault()});"
          "f.addEventListener('input',()=>say('value:'+f.value));"
          "const t=setInterval(()=>{if(document.hasFocus()&&document.activeElement===f){"
          "clearInterval(t);say('focused')}else f.focus()},50)</script>",
          "text/html");
    });
    server_.Get("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      reports_.push_back(req.get_param_value("v"));
      cv_.notify_all();
      res.set_content("ok", "text/plain");
    });
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      port_ = port;
    }
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReportingServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return port_ > 0; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Waits until a report equals `text`.
  bool wait_for(const std::string& text, std::chrono::seconds limit = kStartLimit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      return std::find(reports_.begin(), reports_.end(), text) != reports_.end();
    });
  }
  std::vector<std::string> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
};

class WindowE2E : public OwnDisplayTest {};

TEST_F(WindowE2E, TheViewportIsTheContentSizeAndNeverBelowItsMinimum) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  ReportingServer server;
  Shell shell({.window_url = server.url("/viewport")});
  ASSERT_TRUE(server.wait_for("1100x780")) << testing::PrintToString(server.reports());
  const std::string id = mapped_window("Mirel", shell.pid());
  ASSERT_FALSE(id.empty());
  // The menu bar is on top of the content: the window is taller than the page's viewport.
  const std::string hints = run_command("xprop -id " + id + " WM_NORMAL_HINTS 2>&1");
  EXPECT_NE(hints.find("program specified minimum size: 380 by "), std::string::npos) << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
  // No window manager runs here to hold the window to its hints: the shell itself keeps the page
  // at its minimum, at every step.
  run_command("xdotool windowsize " + id + " 200 200");
  EXPECT_TRUE(server.wait_for("380x480")) << testing::PrintToString(server.reports());
  for (const auto& size : server.reports()) {
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &width, &height), 2) << size;
    EXPECT_GE(width, 380) << size;
    EXPECT_GE(height, 480) << size;
  }
}

TEST_F(WindowE2E, KeysReachThePageFirstAndTheMenuActsOnlyOnTheOnesItLeft) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  for (const bool prevent : {true, false}) {
    SCOPED_TRACE(prevent ? "the page cancels Ctrl keys" : "the page leaves them");
    ReportingServer server;
    Shell shell({.window_url = server.url(prevent ? "/keys?prevent" : "/keys")});
    ASSERT_TRUE(server.wait_for("focused")) << "the page's field never had the keyboard focus";
    const std::string id = mapped_window("Mirel", shell.pid());
    ASSERT_FALSE(id.empty());
    run_command("xdotool key --window " + id + " a b c ctrl+z d");
    // Cancelled, neither the editor's nor the menu's Undo ran; left alone, the typing is undone.
    EXPECT_TRUE(server.wait_for(prevent ? "value:abcd" : "value:d"))
        << testing::PrintToString(server.reports());
    EXPECT_TRUE(server.wait_for("key:ctrl+z"));
    run_command("xdotool key --window " + id + " ctrl+w x");
    EXPECT_TRUE(server.wait_for("key:ctrl+w")) << "the page never saw Ctrl+W";
    if (prevent) {
      // Key presses reach the page one after the other: once it has the next one, the menu has
      // had its chance at Ctrl+W.
      ASSERT_TRUE(server.wait_for("key:x"));
      EXPECT_TRUE(alive(shell.pid()));
      const auto events = shell.events();
      EXPECT_EQ(std::count(events.begin(), events.end(), "exit-requested"), 0);
    } else {
      EXPECT_EQ(shell.wait_exit(), 0) << "the menu's Close Window did not act";
    }
  }
}

// The application menu opens from the keyboard as in other GTK applications: Alt with a
// submenu's letter opens it, an item's letter chooses it. (The texts it shows, without markers,
// are the menu tests'.)
TEST_F(WindowE2E, TheMenusOpenWithTheirMnemonics) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  ReportingServer server;
  Shell shell({.window_url = server.url("/keys")});
  ASSERT_TRUE(server.wait_for("focused")) << "the page's field never had the keyboard focus";
  const std::string id = mapped_window("Mirel", shell.pid());
  ASSERT_FALSE(id.empty());
  // File, then its Close Window (C_lose): the window closes and the shell ends.
  run_command("xdotool key --window " + id + " alt+f l");
  EXPECT_EQ(shell.wait_exit(), 0) << "Alt+F then L did not close the window: "
                                  << testing::PrintToString(server.reports());
}

// The icons a window offers the desktop (_NET_WM_ICON): width, height and ARGB pixels of each.
struct WindowIcon {
  unsigned width = 0, height = 0;
  std::vector<std::uint32_t> argb;
};
std::vector<WindowIcon> window_icons(const std::string& id) {
  std::istringstream in(
      run_command("xprop -id " + id + " -notype -f _NET_WM_ICON 32c '=$0+\\n' _NET_WM_ICON"));
  std::string token;
  in >> token;  // _NET_WM_ICON=...
  std::vector<std::uint32_t> values;
  std::string number = token.substr(token.find('=') + 1);
  do {
    if (!number.empty() && std::isdigit(static_cast<unsigned char>(number[0]))) {
      values.push_back(static_cast<std::uint32_t>(std::stoul(number)));
    }
  } while (in >> number);
  std::vector<WindowIcon> out;
  for (std::size_t at = 0; at + 2 <= values.size();) {
    WindowIcon icon{values[at], values[at + 1], {}};
    const std::size_t pixels = std::size_t(icon.width) * icon.height;
    if (at + 2 + pixels > values.size()) break;
    icon.argb.assign(values.begin() + at + 2, values.begin() + at + 2 + pixels);
    out.push_back(std::move(icon));
    at += 2 + pixels;
  }
  return out;
}

// Without an installed icon the window shows the build's own 32-pixel icon; installed, the
// desktop entry's themed icon (named by the identifier) in the theme's sizes.
TEST_F(WindowE2E, TheWindowShowsTheBuildsIcon) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  ReportingServer server;
  {
    SCOPED_TRACE("not installed");
    Shell shell({.window_url = server.url("/")});
    ASSERT_TRUE(shell.wait_for_line("loaded main"));
    const auto icons = window_icons(mapped_window("Mirel", shell.pid()));
    ASSERT_EQ(icons.size(), 1u);
    ASSERT_EQ(icons[0].width, 32u);
    ASSERT_EQ(icons[0].height, 32u);
    auto context = config::make_build_context();
    ASSERT_TRUE(context);
    const auto& rgba = *context->default_icon;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < icons[0].argb.size(); ++i) {
      const std::uint32_t expected = std::uint32_t(rgba[i * 4 + 3]) << 24 |
                                     std::uint32_t(rgba[i * 4]) << 16 |
                                     std::uint32_t(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2];
      differing += icons[0].argb[i] != expected;
    }
    EXPECT_EQ(differing, 0u);
  }
  {
    SCOPED_TRACE("installed");
    char dir[] = "/tmp/mirel-icon-theme.XXXXXX";
    const std::string share = mkdtemp(dir);
    const std::string apps = share + "/icons/hicolor/48x48/apps";
    run_command("mkdir -p " + apps + " && cp /usr/share/icons/hicolor/index.theme " + share +
                "/icons/hicolor/ && cp " MIREL_ICONS_DIR "/48x48.png " + apps + "/" +
                MIREL_IDENTIFIER ".png");
    Shell shell({.window_url = server.url("/"),
                 .env = {{"XDG_DATA_DIRS", share + ":/usr/local/share:/usr/share"}}});
    ASSERT_TRUE(shell.wait_for_line("loaded main"));
    const auto icons = window_icons(mapped_window("Mirel", shell.pid()));
    EXPECT_TRUE(std::any_of(icons.begin(), icons.end(),
                            [](const WindowIcon& icon) { return icon.width == 48; }))
        << icons.size() << " icons";
    run_command("rm -rf " + share);
  }
}

// Waits for a report that begins with `prefix`; gives it whole.
std::optional<std::string> wait_for_prefix(const ReportingServer& server,
                                           const std::string& prefix) {
  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    for (const auto& report : server.reports()) {
      if (report.starts_with(prefix)) return report;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// A script for the built-in page (local content): it stops the page before it sends the view to
// the web origin and runs MAIN with `I` (the bridge) and `say` (a report to REPORT).
std::string local_page_script(const std::string& report, const std::string& main) {
  return "if (location.protocol === 'bridge:') { window.stop();"
         "const I = window.__BRIDGE_INTERNALS__;"
         "const say = (v) => fetch('" +
         report +
         "?v=' + encodeURIComponent(v), { mode: 'no-cors' });"
         "const listen = (event, handler) => I.invoke('plugin:event|listen', { event,"
         " target: { kind: 'Window', label: 'main' }, handler: I.transformCallback(handler) });"
         "setTimeout(async () => {" +
         main + "}, 0); }";
}

// In the shipped window, with its menu bar above the web view, every inner size the page is told
// is its web view's, in device pixels: the resize event's, inner_size's, and the viewport's.
TEST_F(WindowE2E, TheResizeEventAndInnerSizeAreTheWebViewsSize) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  ReportingServer server;
  const std::string main = R"(
    const sizes = [];
    await listen('bridge://resize', (e) => sizes.push(e.payload));
    say('ready');
    const ratio = devicePixelRatio;
    const start = Date.now();
    while (Date.now() - start < 30000 &&
           !(innerWidth === 700 && sizes.length && sizes[sizes.length - 1].width === 700 * ratio)) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const inner = await I.invoke('plugin:window|inner_size');
    const viewport = { width: Math.round(innerWidth * ratio), height: Math.round(innerHeight * ratio) };
    say(JSON.stringify({ resize: sizes[sizes.length - 1], inner, viewport }));
  )";
  Shell shell(
      {.window_url = "bridge://localhost/",
       .env = {{"MIREL_TEST_PAGE_SCRIPT", local_page_script(server.url("/report"), main)}}});
  ASSERT_TRUE(server.wait_for("ready")) << testing::PrintToString(shell.events());
  const std::string id = mapped_window("Mirel", shell.pid());
  ASSERT_FALSE(id.empty());
  run_command("xdotool windowsize " + id + " 700 600");
  const auto report = wait_for_prefix(server, "{");
  ASSERT_TRUE(report) << testing::PrintToString(server.reports());
  const auto sizes = nlohmann::json::parse(*report);
  EXPECT_EQ(sizes["resize"]["width"], 700) << *report;
  // The menu bar takes some of the window's 600 pixels.
  EXPECT_LT(sizes["resize"]["height"].get<int>(), 600) << *report;
  EXPECT_EQ(sizes["resize"], sizes["inner"]) << *report;
  EXPECT_EQ(sizes["resize"], sizes["viewport"]) << *report;
}

// Light or dark is what GTK draws: the GTK_THEME variable's variant and a theme that is dark
// without "dark" in its name count, and a change of the desktop's theme (an XSETTINGS manager's,
// as a desktop session runs one) reaches the page as bridge://theme-changed.
TEST_F(WindowE2E, TheThemeIsTheOneGtkDraws) {
  const std::string main = R"(
    await listen('bridge://theme-changed', (e) => say('changed:' + e.payload));
    say('theme:' + await I.invoke('plugin:window|theme'));
  )";
  const struct {
    const char* variable;
    const char* theme;
  } cases[] = {
      {"Adwaita:dark", "dark"},
      {"Adwaita", "light"},
      {"HighContrastInverse", "dark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    ReportingServer server;
    Shell shell({.window_url = "bridge://localhost/",
                 .env = {{"MIREL_TEST_PAGE_SCRIPT", local_page_script(server.url("/report"), main)},
                         {"GTK_THEME", c.variable}}});
    EXPECT_TRUE(server.wait_for(std::string("theme:") + c.theme))
        << testing::PrintToString(server.reports());
  }
  if (run_command("command -v xsettingsd").empty()) GTEST_SKIP() << "xsettingsd is not installed";
  char dir[] = "/tmp/mirel-xsettings.XXXXXX";
  const std::string folder = mkdtemp(dir);
  const std::string config = folder + "/xsettingsd.conf";
  const auto write_theme = [&](const char* name) {
    std::ofstream(config) << "Net/ThemeName \"" << name << "\"\n";
  };
  write_theme("Adwaita");
  const pid_t settings = fork();
  if (settings == 0) {
    execlp("xsettingsd", "xsettingsd", "-c", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ReportingServer server;
  {
    Shell shell({.window_url = "bridge://localhost/",
                 .env = {{"MIREL_TEST_PAGE_SCRIPT", local_page_script(server.url("/report"), main)},
                         {"GTK_THEME", ""}}});
    EXPECT_TRUE(server.wait_for("theme:light")) << testing::PrintToString(server.reports());
    // The settings manager reads its file again on SIGHUP and tells every client.
    write_theme("HighContrastInverse");
    kill(settings, SIGHUP);
    EXPECT_TRUE(server.wait_for("changed:dark")) << testing::PrintToString(server.reports());
  }
  kill(settings, SIGTERM);
  waitpid(settings, nullptr, 0);
  std::filesystem::remove_all(folder);
}

// A headless Wayland compositor of the test's own (weston), for the shell run with GTK's Wayland
// backend; its folder and socket go with it.
class HeadlessWeston {
 public:
  HeadlessWeston() {
    char dir[] = "/tmp/mirel-weston.XXXXXX";
    runtime_ = mkdtemp(dir);
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execlp("weston", "weston", "--backend=headless-backend.so", "--socket=wayland-mirel",
             "--idle-time=0", "--shell=desktop-shell.so", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The socket exists once the compositor listens.
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline && !std::filesystem::exists(runtime_ + "/wayland-mirel")) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ~HeadlessWeston() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(runtime_);
  }
  bool running() const { return pid_ > 0 && std::filesystem::exists(runtime_ + "/wayland-mirel"); }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"GDK_BACKEND", "wayland"},
            {"XDG_RUNTIME_DIR", runtime_},
            {"WAYLAND_DISPLAY", "wayland-mirel"}};
  }

 private:
  std::string runtime_;
  pid_t pid_ = -1;
};

// With GTK's Wayland backend the window draws its own title bar and shadow: its outer size and
// position are the frame the user sees, not the surface with the shadow around it. The frame
// holds the web view and the menu bar, and a title bar above them.
TEST_F(WindowE2E, OnWaylandTheOuterSizeIsTheVisibleFrame) {
  if (run_command("command -v weston").empty()) GTEST_SKIP() << "weston is not installed";
  HeadlessWeston weston;
  ASSERT_TRUE(weston.running()) << "weston did not start";
  ReportingServer server;
  const std::string main = R"(
    const get = (c) => I.invoke('plugin:window|' + c);
    say(JSON.stringify({ outer: await get('outer_size'), inner: await get('inner_size'),
                         outerAt: await get('outer_position'), innerAt: await get('inner_position') }));
  )";
  auto env = weston.env();
  env.push_back({"MIREL_TEST_PAGE_SCRIPT", local_page_script(server.url("/report"), main)});
  Shell shell({.window_url = "bridge://localhost/", .env = env});
  const auto report = wait_for_prefix(server, "{");
  ASSERT_TRUE(report) << testing::PrintToString(shell.events());
  const auto g = nlohmann::json::parse(*report);
  const int outer_w = g["outer"]["width"], outer_h = g["outer"]["height"];
  const int inner_w = g["inner"]["width"], inner_h = g["inner"]["height"];
  EXPECT_EQ(inner_w, 1100) << *report;
  EXPECT_EQ(inner_h, 780) << *report;
  // A border of a pixel or two at most on each side; above, the title bar and the menu bar.
  EXPECT_GE(outer_w, inner_w) << *report;
  EXPECT_LE(outer_w, inner_w + 4) << *report;
  EXPECT_GT(outer_h, inner_h + 40) << *report;
  EXPECT_LE(outer_h, inner_h + 120) << *report;
  // The web view lies inside the frame, at its bottom.
  const int dx = g["innerAt"]["x"].get<int>() - g["outerAt"]["x"].get<int>();
  const int dy = g["innerAt"]["y"].get<int>() - g["outerAt"]["y"].get<int>();
  EXPECT_GE(dx, 0) << *report;
  EXPECT_LE(dx + inner_w, outer_w) << *report;
  EXPECT_GE(dy, 0) << *report;
  EXPECT_LE(outer_h - (dy + inner_h), 2) << *report;
}

// A page's listeners end with its document, even when the next document never calls: a
// close-request listener of a local page that then navigated to remote content no longer keeps
// the window open, so the close button ends the application.
TEST_F(WindowE2E, ACloseListenerOfAPageThatNavigatedAwayNoLongerKeepsTheWindow) {
  ReportingServer server;
  const std::string remote = server.url("/");
  // The page first makes sure that its listeners are held natively: an event addressed to its
  // window reaches one.
  const std::string main =
      "await listen('bridge://close-requested', () => {});"
      "let hear; const heard = new Promise((resolve) => { hear = resolve; });"
      "await listen('probe', () => hear());"
      "await I.invoke('plugin:event|emit_to', { event: 'probe', target: { kind: 'Window', label: "
      "'main' } });"
      // The report is awaited: leaving the page would cancel it in flight.
      "await heard; await say('listening'); location.href = '" +
      remote + "';";
  Shell shell(
      {.window_url = "bridge://localhost/",
       .action = "close-at:" + remote,
       .env = {{"MIREL_TEST_PAGE_SCRIPT", local_page_script(server.url("/report"), main)}}});
  ASSERT_TRUE(server.wait_for("listening")) << testing::PrintToString(shell.events());
  EXPECT_EQ(shell.wait_exit(), 0) << testing::PrintToString(shell.events());
}

// A port on which nothing listens (the test's own, just closed).
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_F(WindowE2E, AnOriginThatCannotBeReachedLeavesNoErrorPage) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  Shell shell(
      {.window_url = url,
       .env = {{"MIREL_TEST_PROBE", "location.href + ' ' + document.documentElement.outerHTML"}}});
  const auto probe = shell.wait_for_prefix("probe ");
  ASSERT_TRUE(probe) << testing::PrintToString(shell.events());
  EXPECT_EQ(*probe, "about:blank <html><head></head><body></body></html>");
}

TEST_F(WindowE2E, TheFallbackPageReplacesItselfWithTheWebOrigin) {
  // The fallback page sends the view to the web origin compiled into the shell; this test
  // serves that origin when it is a loopback address with a port that is free now.
  const std::string origin = MIREL_WEB_ORIGIN;
  const std::string prefix = "http://127.0.0.1:";
  if (!origin.starts_with(prefix)) GTEST_SKIP() << "the web origin is not a loopback address";
  ReportingServer server(std::stoi(origin.substr(prefix.size())));
  if (!server.listening()) GTEST_SKIP() << "the web origin's port is taken: " << origin;
  Shell shell({.window_url = "bridge://localhost/",
               .env = {{"MIREL_TEST_PROBE", "location.href + ' ' + history.length"}}});
  ASSERT_TRUE(shell.wait_for_line("probe " + origin + "/ 1"))
      << testing::PrintToString(shell.events());
}

}  // namespace
}  // namespace mirel::e2e
