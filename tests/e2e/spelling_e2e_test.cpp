// Spell checking in the real engine: a misspelt word typed into a text field, then a real right
// click on it (xdotool on an X server of the test's own). The engine's context-menu signal shows
// what the engine made of the word: spelling guesses when it was marked misspelt.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/backend.hpp"
#include "shell_harness.hpp"
#include "support/watchdog.hpp"

namespace mirel::platform {
namespace {

using namespace std::chrono_literals;
using e2e::run_command;

constexpr const char* kPage = R"(<!doctype html><body style="margin:0">
<textarea id=t autofocus spellcheck=true style="position:absolute;left:0;top:0;width:380px;
height:200px;font-size:32px;font-family:monospace;border:0;padding:4px"></textarea>)";

// What the context menu offered.
struct MenuSeen {
  std::atomic<bool> shown{false};
  std::vector<std::string> guesses;  // the spelling guesses' labels
  int spelling_items = 0;            // guesses, "no guesses", ignore and learn
};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  auto* seen = static_cast<MenuSeen*>(data);
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* action = webkit_context_menu_item_get_action(item);
        seen->guesses.push_back(action ? gtk_action_get_label(action) : "");
        G_GNUC_END_IGNORE_DEPRECATIONS
        ++seen->spelling_items;
        break;
      }
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        ++seen->spelling_items;
        break;
      default:
        break;
    }
  }
  seen->shown = true;
  return TRUE;  // seen; not shown on screen
}

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = find_view(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

class Spelling : public e2e::OwnDisplayTest {
 protected:
  void SetUp() override {
    OwnDisplayTest::SetUp();
    if (IsSkipped()) return;
    if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    char dir[] = "/tmp/mirel-spelling.XXXXXX";
    dir_ = mkdtemp(dir);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Types "wrold " into the field, right-clicks the word until the engine shows a context menu,
  // and gives what it offered.
  void type_and_right_click(MenuSeen& seen) {
    test_support::Watchdog watchdog(100s);
    auto made = gtk::make_application({.identifier = "org.mirel.SpellingTest", .name = "Test"});
    ASSERT_TRUE(made) << made.error().message;
    Application& app = **made;
    std::string typed;
    std::thread clicker;
    WebViewSpec webview{
        .label = "main",
        .window_label = "main",
        .url = "page://localhost/",
        .window_origin = "page://localhost",
        .schemes =
            {{"page",
              [](SchemeRequest, SchemeResponder respond) {
                respond({.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = kPage});
              }}},
        .data_store = "org.mirel.SpellingTest"};
    webview.on_load_finished = [&] {
      // Typed through the editor, as keys are: the engine checks a word once it is ended.
      app.find_webview("main")->evaluate_script_for_text(
          "const t=document.getElementById('t');t.focus();"
          "document.execCommand('insertText',false,'wrold ');t.value",
          [&](Result<std::string> value) {
            typed = value ? *value : value.error().message;
            GtkWidget* top = nullptr;
            WebKitWebView* view = nullptr;
            GList* tops = gtk_window_list_toplevels();
            for (GList* l = tops; l && !view; l = l->next) {
              view = find_view(GTK_WIDGET(l->data));
              if (view) top = GTK_WIDGET(l->data);
            }
            g_list_free(tops);
            ASSERT_NE(view, nullptr);
            g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &seen);
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(GTK_WIDGET(view), top, 30, 24, &x, &y);
            const std::string id = e2e::mapped_window("Spelling", getpid());
            ASSERT_FALSE(id.empty());
            const std::string click = "xdotool mousemove --window " + id + " " + std::to_string(x) +
                                      " " + std::to_string(y) + " click 3";
            // A loaded machine may lose a click: the next one follows after a pause.
            clicker = std::thread([&, click] {
              for (int attempt = 0; attempt < 8 && !seen.shown; ++attempt) {
                run_command(click);
                for (int i = 0; i < 40 && !seen.shown; ++i) std::this_thread::sleep_for(50ms);
              }
              app.post([&] { app.exit(seen.shown ? 0 : 1); });
            });
          });
    };
    const int code = app.run([&](RunEvent& event) {
      if (event.kind != RunEventKind::Ready) return;
      auto created =
          app.create_window({.label = "main", .title = "Spelling", .size = {400, 300}}, webview);
      ASSERT_TRUE(created) << created.error().message;
    });
    if (clicker.joinable()) clicker.join();
    EXPECT_EQ(typed, "wrold ");
    EXPECT_EQ(code, 0) << "the engine never showed a context menu";
  }

  std::string dir_;
};

TEST_F(Spelling, AMisspeltWordIsMarkedWithGuessesFromTheDictionary) {
  setenv("LANG", "C.UTF-8", 1);  // no language of its own: en_US
  MenuSeen seen;
  type_and_right_click(seen);
  ASSERT_TRUE(seen.shown);
  EXPECT_NE(std::find(seen.guesses.begin(), seen.guesses.end(), "world"), seen.guesses.end())
      << "guesses: " << seen.guesses.size();
}

TEST_F(Spelling, ALocaleWithoutADictionaryLeavesCheckingOff) {
  setenv("LANG", "zz_ZZ.UTF-8", 1);
  MenuSeen seen;
  type_and_right_click(seen);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.spelling_items, 0);
}

}  // namespace
}  // namespace mirel::platform
