// The GTK backend against the real engine: custom schemes, document-start scripts, the message
// handler, script evaluation, posting order and the run events.
#include <gtest/gtest.h>
#include <link.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/gtk/backend.hpp"
#include "platform/gtk/gl_probe.hpp"
#include "platform/gtk/zoom_keys.hpp"
#include "support/watchdog.hpp"

namespace mirel::platform {
namespace {

// Drives the GTK application loop with a live page, then checks the zoom key rule without any
// window. In the first test Ready makes the window, the page loads through one scheme handler and
// fetches from another, and the number of messages received decides when a script is evaluated and
// when the loop exits. The handlers collect into locals, and most checks wait until run has
// returned. The page posts its text and its object at once, while the fetch answer comes in a
// later turn, so the object is the second message and the answer the third.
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
  // The loop ends through app.exit at the fourth message, so a message that never came would leave
  // run waiting; hence a time limit around the whole test.
  Watchdog watchdog(std::chrono::seconds(60));
  auto made = gtk::make_application({.identifier = "org.mirel.PlatformTest", .name = "Test"});
  ASSERT_TRUE(made) << made.error().message;
  // The first star takes the value out of the result, the second follows the pointer in it. The
  // reference depends on made, which stays in scope to the end of the test.
  Application& app = **made;

  // The callbacks fill these by reference while the loop runs and the checks read them afterwards,
  // so they must be declared outside the callbacks.
  std::vector<std::string> messages;
  std::vector<RunEventKind> events;
  std::optional<SchemeRequest> ipc_request;
  std::string frame_url;

  auto serve_page = [](SchemeRequest, SchemeResponder respond) {
    // Answered from another thread, as the asset handler is.
    std::thread([respond] {
      // The responder is captured by copy: the thread is detached, and serve_page may have
      // returned, with its parameters gone, before this line runs.
      respond({.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = kPage});
    }).detach();
  };
  auto serve_ipc = [&](SchemeRequest request, SchemeResponder respond) {
    // Kept whole for the checks on method, address, label and headers after the run.
    ipc_request = request;
    // A copy of its own, because the body callback may run after this handler has returned and
    // request no longer exists.
    const std::string origin = request.window_origin;
    request.read_body(1 << 20, [respond, origin](Result<std::optional<std::string>> body) {
      respond({.status = 200,
               .headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}},
               .body = "pong:" + (body ? body->value_or("<none>") : body.error().message)});
    });
  };

  // The page's inline script reads window.__injected as soon as it is parsed. If the script given
  // here ran any later, the first message would be "injected:undefined" instead of "injected:42".
  WebViewSpec webview{.label = "main",
                      .window_label = "main",
                      .url = "bridge://localhost/",
                      .window_origin = "bridge://localhost",
                      .scripts = {{.source = "window.__injected = 42;"}},
                      .schemes = {{"bridge", serve_page}, {"ipc", serve_ipc}},
                      .data_store = "org.mirel.PlatformTest"};
  // The engine's commit comes first, then the bridge's script names the new document, then the
  // page's own messages come from that document.
  std::vector<std::string> documents;
  std::string page_document;
  webview.on_document_committed = [&] { documents.push_back("commit"); };
  webview.ipc_handler = [&](ScriptMessage message) {
    // The announcement of a new document carries no text. It has to leave the handler here, or it
    // would count as a message and shift the steps that depend on messages.size().
    if (message.document_started) {
      EXPECT_FALSE(message.text);
      documents.push_back(message.document);
      return;
    }
    page_document = message.document;
    // A posted value that is no string arrives without text. It is still recorded, because the
    // count must reach 3 with the fetch answer.
    messages.push_back(message.text.value_or("<not a string>"));
    frame_url = message.frame_url;
    // The third message shows that the page has finished its own work. The evaluated script posts
    // through the same handler, which makes the fourth message; comparing with == lets each step
    // run once.
    if (messages.size() == 3) {
      app.find_webview("main")->evaluate_script("window.ipc.postMessage('evaluated')");
    }
    // A code other than 0, so that the check after the run can tell this exit from an ordinary
    // one.
    if (messages.size() == 4) app.exit(7);
  };
  // A plain int is enough: the posted tasks are the only writers, and each checks that it runs on
  // the main thread.
  int posted = 0;
  const int code = app.run([&](RunEvent& event) {
    // Recorded before the filter below, so that Exiting and any unexpected event also reach the
    // final comparison.
    events.push_back(event.kind);
    if (event.kind != RunEventKind::Ready) return;
    WindowSpec window{.label = "main", .title = "Platform test", .size = {400, 300}};
    auto created = app.create_window(window, webview);
    // ASSERT returns from this lambda only, not from the test, and needs the lambda to return
    // void.
    ASSERT_TRUE(created) << created.error().message;
    // The label "main" is already taken, so the second creation must fail. The first window has to
    // survive it, since the messages still come from its page.
    auto duplicate = app.create_window(window, webview);
    EXPECT_FALSE(duplicate);
    // Posted from other threads, run in posting order on the main thread.
    std::thread([&] {
      // The thread is joined inside the Ready callback, so all 100 tasks are queued while the main
      // thread is still busy here; post must therefore not wait for its task to run.
      for (int i = 0; i < 100; ++i) {
        // The index is captured by value because the loop moves on before the task runs. Task 3
        // finds posted equal to 3 only if tasks 0, 1 and 2 have run before it.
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
  // Stops the test on a wrong count, because the lines below index the vector.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "injected:42");
  EXPECT_EQ(messages[1], "<not a string>");
  EXPECT_EQ(messages[2], "fetched:200:pong:payload");
  EXPECT_EQ(messages[3], "evaluated");
  EXPECT_EQ(frame_url, "bridge://localhost/");
  // Guards the unsigned size() - 2 below, which would wrap around with fewer than two entries.
  ASSERT_GE(documents.size(), 2u);
  // Looks at the last two entries only, so earlier documents do not matter: the list must end with
  // "commit" and then the identifier that the page's own messages carried.
  EXPECT_EQ(documents[documents.size() - 2], "commit");
  EXPECT_EQ(documents.back(), page_document);
  EXPECT_EQ(page_document.size(), 32u);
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
    // A half-made window must be found neither by its label nor in the list.
    EXPECT_EQ(app.find_window("main"), nullptr);
    EXPECT_TRUE(app.windows().empty());
    // Only the store name differs from the failed attempt, and the window spec is reused, so
    // success here shows that the label was released.
    WebViewSpec good = bad;
    good.data_store = "org.mirel.PlatformTest";
    auto created = app.create_window(window, good);
    ASSERT_TRUE(created) << created.error().message;
    (*created)->close();  // the last window: the application exits with 0
  });
  EXPECT_EQ(code, 0);
}

// The GL probe's renderer query works on this machine's EGL (Mesa comes with the engine) and
// names what Mesa renders with; run twice in one process, the second finds EGL as it was left.
TEST(GlProbe, TheRendererQueryNamesTheGlAndLeavesEglUsable) {
  for (int round = 0; round < 2; ++round) {
    const auto name = gtk::egl_renderer_name();
    ASSERT_TRUE(name) << "round " << round;
    EXPECT_FALSE(name->empty());
    if (!gtk::has_render_node()) {
      EXPECT_TRUE(is_software_renderer(*name)) << *name;
    }
  }
}

// The driver loaded while the toolkit starts stays loaded once EGL has let it go (the engine
// loads it moments later), and EGL starts as before afterwards.
TEST(GlProbe, TheWarmedDriverStaysLoaded) {
  const auto drivers = [] {
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
          if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/")) ++*static_cast<int*>(out);
          return 0;
        },
        &count);
    return count;
  };
  if (drivers() > 0) GTEST_SKIP() << "a GL driver is loaded already (ctest runs each test alone)";
  gtk::warm_gl_driver();
  EXPECT_GT(drivers(), 0) << "Mesa's driver folder (dri) holds no loaded driver";
  EXPECT_TRUE(gtk::egl_renderer_name());
}

// Only the plain zoom chords are taken; any other modifier leaves the key to the page.
TEST(ZoomKeys, OnlyThePlainChords) {
  using gtk::ZoomKey;
  // X keysyms, as GDK reports them.
  constexpr unsigned kPlus = 0x2b, kEqual = 0x3d, kMinus = 0x2d, kZero = 0x30, kUnderscore = 0x5f,
                     kKpAdd = 0xffab, kKpSubtract = 0xffad, kKpZero = 0xffb0, kA = 0x61;
  // The keyval is the symbol after Shift has been applied, and shift_gives_character says that
  // Shift was needed to type it. Ctrl+Shift+0 therefore appears twice with the same keyval: with
  // the flag it resets the zoom, without it Shift counts as an extra modifier and the result is
  // None. The field others stands for modifiers such as Alt and Super, and it refuses the chord
  // even when the flag is set. Fields left out of a press count as false.
  const struct Case {
    const char* name;
    gtk::ZoomPress press;
    ZoomKey expected;
  } cases[] = {
      {"Ctrl+=", {.keyval = kEqual, .control = true}, ZoomKey::In},
      {"Ctrl++ (a key of its own)", {.keyval = kPlus, .control = true}, ZoomKey::In},
      {"Ctrl+Shift+= giving +",
       {.keyval = kPlus, .control = true, .shift = true, .shift_gives_character = true},
       ZoomKey::In},
      {"Ctrl+-", {.keyval = kMinus, .control = true}, ZoomKey::Out},
      {"Ctrl+0", {.keyval = kZero, .control = true}, ZoomKey::Reset},
      {"Ctrl+Shift+0 where digits need Shift",
       {.keyval = kZero, .control = true, .shift = true, .shift_gives_character = true},
       ZoomKey::Reset},
      {"keypad +", {.keyval = kKpAdd, .control = true}, ZoomKey::In},
      {"keypad -", {.keyval = kKpSubtract, .control = true}, ZoomKey::Out},
      {"keypad 0", {.keyval = kKpZero, .control = true}, ZoomKey::Reset},
      {"= without Ctrl", {.keyval = kEqual}, ZoomKey::None},
      {"Ctrl+Alt+0", {.keyval = kZero, .control = true, .others = true}, ZoomKey::None},
      {"Ctrl+Alt+=", {.keyval = kEqual, .control = true, .others = true}, ZoomKey::None},
      {"Ctrl+Shift+- where - needs no Shift",
       {.keyval = kMinus, .control = true, .shift = true},
       ZoomKey::None},
      {"Ctrl+Shift+0 where 0 needs no Shift",
       {.keyval = kZero, .control = true, .shift = true},
       ZoomKey::None},
      {"Ctrl+Shift+- giving _",
       {.keyval = kUnderscore, .control = true, .shift = true},
       ZoomKey::None},
      {"Ctrl+Super++",
       {.keyval = kPlus,
        .control = true,
        .shift = true,
        .others = true,
        .shift_gives_character = true},
       ZoomKey::None},
      {"Ctrl+A", {.keyval = kA, .control = true}, ZoomKey::None},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(gtk::zoom_chord(c.press), c.expected) << c.name;
}

}  // namespace
}  // namespace mirel::platform
