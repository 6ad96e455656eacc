// The GTK backend against the real engine: custom schemes, document-start scripts, the message
// handler, script evaluation, posting order and the run events.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/gtk/backend.hpp"
#include "support/watchdog.hpp"

namespace mirel::platform {
namespace {

constexpr const char* kPage = R"(<!doctype html><html><body><script>
const post = (t) => window.ipc.postMessage(t);
post("injected:" + String(window.__injected));
fetch("ipc://localhost/cmd", {method: "POST", body: "payload", headers: {"X-Test": "yes"}})
  .then((r) => r.text().then((t) => post("fetched:" + r.status + ":" + t)))
  .catch((e) => post("fetch failed:" + e));
post({not: "a string"});
</script></body></html>)";

using mirel::test_support::Watchdog;

TEST(GtkBackend, SchemesScriptsMessagesAndEvaluation) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
  Watchdog watchdog(std::chrono::seconds(60));
  auto made = gtk::make_application({.identifier = "org.mirel.PlatformTest", .name = "Test"});
  ASSERT_TRUE(made) << made.error().message;
  Application& app = **made;

  std::vector<std::string> messages;
  std::vector<RunEventKind> events;
  std::optional<SchemeRequest> ipc_request;
  std::string frame_url;

  auto serve_page = [](SchemeRequest, SchemeResponder respond) {
    // Answered from another thread, as the asset handler is.
    std::thread([respond] {
      respond({.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = kPage});
    }).detach();
  };
  auto serve_ipc = [&](SchemeRequest request, SchemeResponder respond) {
    ipc_request = request;
    const std::string origin = request.window_origin;
    request.read_body(1 << 20, [respond, origin](Result<std::optional<std::string>> body) {
      respond({.status = 200,
               .headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}},
               .body = "pong:" + (body ? body->value_or("<none>") : body.error().message)});
    });
  };

  WebViewSpec webview{.label = "main",
                      .window_label = "main",
                      .url = "bridge://localhost/",
                      .window_origin = "bridge://localhost",
                      .scripts = {{.source = "window.__injected = 42;"}},
                      .schemes = {{"bridge", serve_page}, {"ipc", serve_ipc}},
                      .data_store = "org.mirel.PlatformTest"};
  webview.ipc_handler = [&](ScriptMessage message) {
    messages.push_back(message.text.value_or("<not a string>"));
    frame_url = message.frame_url;
    if (messages.size() == 3) {
      app.find_webview("main")->evaluate_script("window.ipc.postMessage('evaluated')");
    }
    if (messages.size() == 4) app.exit(7);
  };
  int posted = 0;
  const int code = app.run([&](RunEvent& event) {
    events.push_back(event.kind);
    if (event.kind != RunEventKind::Ready) return;
    WindowSpec window{.label = "main", .title = "Platform test", .size = {400, 300}};
    auto created = app.create_window(window, webview);
    ASSERT_TRUE(created) << created.error().message;
    auto duplicate = app.create_window(window, webview);
    EXPECT_FALSE(duplicate);
    // Posted from other threads, run in posting order on the main thread.
    std::thread([&] {
      for (int i = 0; i < 100; ++i) {
        app.post([&, i] {
          EXPECT_TRUE(app.is_main_thread());
          EXPECT_EQ(posted, i);
          ++posted;
        });
      }
    }).join();
  });

  EXPECT_EQ(code, 7);
  EXPECT_EQ(posted, 100);
  EXPECT_EQ(events, (std::vector<RunEventKind>{RunEventKind::Ready, RunEventKind::Exiting}));
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "injected:42");
  EXPECT_EQ(messages[1], "<not a string>");
  EXPECT_EQ(messages[2], "fetched:200:pong:payload");
  EXPECT_EQ(messages[3], "evaluated");
  EXPECT_EQ(frame_url, "bridge://localhost/");
  ASSERT_TRUE(ipc_request);
  EXPECT_EQ(ipc_request->method, "POST");
  EXPECT_EQ(ipc_request->url, "ipc://localhost/cmd");
  EXPECT_EQ(ipc_request->webview_label, "main");
  bool saw_header = false;
  for (const auto& [name, value] : ipc_request->headers) {
    if (name == "X-Test" && value == "yes") saw_header = true;
  }
  EXPECT_TRUE(saw_header);
}

// A web view that cannot be made (here: a data store name that is no folder name) fails the
// window's creation cleanly; the label stays free. Run with G_DEBUG=fatal-criticals: a signal
// disconnected from a freed window would end the test.
TEST(GtkBackend, AWindowWhoseWebViewCannotBeMadeFailsCleanly) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
  Watchdog watchdog(std::chrono::seconds(60));
  auto made = gtk::make_application({.identifier = "org.mirel.PlatformTest", .name = "Test"});
  ASSERT_TRUE(made) << made.error().message;
  Application& app = **made;
  const int code = app.run([&](RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    WindowSpec window{.label = "main", .title = "Failure", .size = {400, 300}};
    WebViewSpec bad{.label = "main",
                    .window_label = "main",
                    .url = "about:blank",
                    .data_store = "../elsewhere"};
    auto failed = app.create_window(window, bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "invalid web data store name `../elsewhere`");
    EXPECT_EQ(app.find_window("main"), nullptr);
    EXPECT_TRUE(app.windows().empty());
    WebViewSpec good = bad;
    good.data_store = "org.mirel.PlatformTest";
    auto created = app.create_window(window, good);
    ASSERT_TRUE(created) << created.error().message;
    (*created)->close();  // the last window: the application exits with 0
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mirel::platform
