// The start-up sequence, run events and exit paths on the headless platform.
#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "platform/application.hpp"
#include "support/headless.hpp"

namespace mirel::app {
namespace {

using platform::RunEventKind;
using testing::HeadlessApp;

// Start-up wired to a headless platform, recording what it sees.
struct Harness {
  Startup startup;
  // Not owned: make_application passes ownership to its caller and keeps this pointer so that
  // on_ready can reach the headless application.
  HeadlessApp* app = nullptr;
  std::vector<std::string> steps;
  std::vector<RunEventKind> events;
  std::string context_thread_name;
  std::size_t context_stack = 0;
  std::function<void(HeadlessApp&)> on_ready;

  // The callbacks capture this, so a harness must stay where it was built and outlive the run that
  // uses it.
  Harness() {
    startup.make_application = [this](const platform::AppSpec&) {
      auto made = std::make_unique<HeadlessApp>();
      app = made.get();
      return Result<std::unique_ptr<platform::Application>>(std::move(made));
    };
    // Runs on the thread that start-up creates for the context, so pthread_self describes that
    // thread. Its name and stack size are recorded first, then the real context is built, which
    // gives the tests the configured window.
    startup.make_build_context = [this]() {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      context_thread_name = name;
#if defined(__APPLE__)
      context_stack = pthread_get_stacksize_np(pthread_self());
#else
      pthread_attr_t attr;
      pthread_getattr_np(pthread_self(), &attr);
      pthread_attr_getstacksize(&attr, &context_stack);
      pthread_attr_destroy(&attr);
#endif
      return config::make_build_context();
    };
    // The step is copied into a string, since a view need not stay valid after the call.
    startup.on_step = [this](std::string_view step) { steps.emplace_back(step); };
    // The event is recorded before on_ready runs, so Ready comes first in the list even if the
    // action causes further events.
    startup.on_run_event = [this](const platform::RunEvent& event, platform::Application&) {
      events.push_back(event.kind);
      if (event.kind == RunEventKind::Ready && on_ready) on_ready(*app);
    };
  }
};

TEST(Startup, RunsItsStepsInOrderAndOpensTheConfiguredWindowBeforeReady) {
  Harness h;
  std::vector<std::string> steps_at_ready;
  h.on_ready = [&](HeadlessApp& app) {
    // A copy taken at this moment, so steps that follow Ready cannot slip into the comparison.
    steps_at_ready = h.steps;
    auto* window = app.fake_window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), MIREL_EXPECT_PRODUCT_NAME);
    // The menu was installed when the application was built, before any window.
    EXPECT_EQ(app.menu().submenus.size(), 6u);
    // Posted so that the window closes after the Ready callback has returned. Closing the last
    // window is also what lets run return.
    app.post([window] { window->close(); });
  };
  EXPECT_EQ(run(h.startup), 0);
  EXPECT_EQ(steps_at_ready, (std::vector<std::string>{
                                "invoke key", "page scripts", "register shell", "register updater",
                                "build context", "build application", "run loop", "create windows",
                                "setup hook", "ready to plugins"}));
  // Linux keeps the first 15 bytes of "generated bridge context creation".
  EXPECT_EQ(h.context_thread_name, "generated bridg");
  EXPECT_EQ(h.context_stack, 8u * 1024 * 1024);
}

struct ExitCase {
  const char* name;
  // The actions post their work, so each exit starts from a turn of the running loop and not from
  // inside the Ready callback.
  std::function<void(HeadlessApp&)> action;  // run on ready
  std::vector<RunEventKind> events;
};

// Losing the last window, whether closed or destroyed, asks first through ExitRequested. A direct
// exit skips that question and goes straight to Exiting. Both end in status 0.
TEST(Startup, ExitPathsEndWithStatusZeroAfterTheExitingNotification) {
  const std::vector<ExitCase> cases = {
      {"closing the last window",
       [](HeadlessApp& app) { app.post([&app] { app.fake_window("main")->close(); }); },
       {RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::Exiting}},
      {"the window manager destroying it",
       [](HeadlessApp& app) { app.post([&app] { app.destroy_window(app.fake_window("main")); }); },
       {RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::Exiting}},
      {"quit with the window open (what the Quit item does)",
       [](HeadlessApp& app) { app.post([&app] { app.exit(0); }); },
       {RunEventKind::Ready, RunEventKind::Exiting}},
      {"a reopen while running changes nothing",
       [](HeadlessApp& app) {
         // Both calls share one task, which fixes Reopen before the events of the close.
         app.post([&app] {
           app.reopen();
           app.fake_window("main")->close();
         });
       },
       {RunEventKind::Ready, RunEventKind::Reopen, RunEventKind::ExitRequested,
        RunEventKind::Exiting}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Events add up in the harness, so each case needs a new one.
    Harness h;
    h.on_ready = c.action;
    EXPECT_EQ(run(h.startup), 0);
    EXPECT_EQ(h.events, c.events);
  }
}

TEST(Startup, AWindowWithCreateClearedIsNotOpened) {
  Harness h;
  h.startup.adjust_context = [](config::BuildContext& build) {
    // Without a configured window, the count of zero below would prove nothing about the cleared
    // flag.
    ASSERT_FALSE(build.config.app.windows.empty());
    for (auto& w : build.config.app.windows) w.create = false;
  };
  // Starts at a value that fails the check, so the test cannot pass if Ready never comes.
  std::size_t windows_at_ready = 99;
  h.on_ready = [&](HeadlessApp& app) {
    windows_at_ready = app.windows().size();
    // No window exists whose closing could end the loop, so the test has to exit by itself.
    app.post([&app] { app.exit(0); });
  };
  EXPECT_EQ(run(h.startup), 0);
  EXPECT_EQ(windows_at_ready, 0u);
}

TEST(Startup, ServesBuiltInAssetsToTheWebViewOffTheMainThread) {
  Harness h;
  platform::SchemeResponse answer;
  h.on_ready = [&](HeadlessApp& app) {
    auto& view = app.fake_window("main")->fake_webview();
    auto future =
        view.send_scheme_request("bridge", {.method = "GET", .url = "bridge://localhost/"});
    // If the answer needed a turn of the main loop, this wait would never end.
    answer = future.get();  // answered by a worker while the main thread waits here
    app.exit(0);
  };
  EXPECT_EQ(run(h.startup), 0);
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("<html"), std::string::npos);
}

// The window's web view leaves no download or drop to the engine's defaults: a download asks the
// save dialog with the page's name cleaned, and a dropped file's address is never navigated to.
TEST(Startup, TheWebViewsDownloadsAndDropsAreTheShells) {
  Harness h;
  std::vector<std::string> asked;
  std::vector<std::string> notes;
  // Stands for a user who cancels: the answer comes at once, inside the call, so the destination
  // is already set when decide returns.
  h.startup.save_dialog = [&](const std::string& window, std::string name,
                              std::function<void(std::optional<std::string>)> done) {
    asked.push_back(window + " " + name);
    done(std::nullopt);
  };
  h.startup.on_page_decision = [&](const std::string& line) { notes.push_back(line); };
  std::optional<std::optional<std::string>> destination;
  // Starts as true so that the final check fails unless the navigation was really asked about and
  // refused.
  bool may_navigate_to_drop = true;
  h.on_ready = [&](HeadlessApp& app) {
    // This is the spec as the web view received it, after start-up filled in its callbacks; the
    // test calls them the way an engine would.
    const auto& spec = app.fake_window("main")->fake_webview().spec();
    ASSERT_TRUE(spec.on_download && spec.may_navigate && spec.on_drag_drop);
    // The directory part goes first and then the leading dot, so "../.notes.txt" reaches the
    // dialog as "notes.txt".
    spec.on_download("http://x/")->decide("../.notes.txt", [&](std::optional<std::string> path) {
      destination = path;
    });
    spec.on_drag_drop({.kind = platform::DragDropKind::Drop,
                       .paths = {"/tmp/n.txt"},
                       .uris = {"file:///tmp/n.txt"}});
    may_navigate_to_drop = spec.may_navigate("file:///tmp/n.txt");
    app.exit(0);
  };
  EXPECT_EQ(run(h.startup), 0);
  EXPECT_EQ(asked, std::vector<std::string>{"main notes.txt"});
  ASSERT_TRUE(destination.has_value());
  EXPECT_FALSE(destination->has_value());
  EXPECT_FALSE(may_navigate_to_drop);
  // The order follows the calls above: the dialog is noted before its cancel, and the refused
  // navigation comes last.
  EXPECT_EQ(notes, (std::vector<std::string>{"save-dialog notes.txt", "download cancelled",
                                             "navigation refused file:///tmp/n.txt"}));
}

// Fatal start-up failures: one line on standard error, then abort.
class StartupDeath : public ::testing::Test {
 protected:
  // In this style the child process runs the test binary again from the start instead of
  // continuing from a bare fork, which matters because start-up creates threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupDeath, FailuresWriteTheirLineAndAbort) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
    // A regular expression searched for in the child's standard error. With both anchors the line
    // must be the whole output; the two cases without a closing $ check only how it begins.
    const char* line;
  };
  const std::vector<Case> cases = {
      {"the application cannot be built",
       [](Harness& h) {
         h.startup.make_application = [](const platform::AppSpec&) {
           return Result<std::unique_ptr<platform::Application>>(fail("cannot open display: :9"));
         };
       },
       "^error while running " MIREL_EXPECT_PRODUCT_NAME ": cannot open display: :9\n$"},
      {"the build context fails in its thread",
       [](Harness& h) {
         h.startup.make_build_context = [] {
           return Result<config::BuildContext>(fail("window `main`: bad address"));
         };
       },
       "^window `main`: bad address\n$"},
      {"the entropy source fails",
       [](Harness& h) {
         h.startup.make_invoke_key = [] { return Result<std::string>(fail("getentropy: EIO")); };
       },
       "^getentropy: EIO\n$"},
      {"a configured window cannot be created",
       [](Harness& h) {
         h.startup.adjust_context = [](config::BuildContext&) {};
         // The harness's own factory is copied before it is replaced. The wrapper calls it, so
         // h.app is still set, and then arms the failure in the application it made.
         auto make = h.startup.make_application;
         h.startup.make_application = [make](const platform::AppSpec& spec) {
           auto made = make(spec);
           static_cast<HeadlessApp&>(**made).fail_create_window = "duplicate label `main`";
           return made;
         };
       },
       "^Failed to setup app: duplicate label `main`\n$"},
      {"a malformed window address",
       [](Harness& h) {
         h.startup.adjust_context = [](config::BuildContext& b) {
           b.config.app.windows.at(0).url = "https://exa mple.com/";
         };
       },
       "^Failed to setup app: "},
      {"an invalid shell open pattern",
       [](Harness& h) {
         // The expected message shows the pattern as it is compiled, wrapped in ^ and $:
         // "(unclosed" becomes "^(unclosed$", and the backslashes in the expected line escape
         // those characters.
         h.startup.adjust_context = [](config::BuildContext& b) {
           b.config.plugins["shell"] = {{"open", "(unclosed"}};
         };
       },
       "^error while running " MIREL_EXPECT_PRODUCT_NAME ": invalid regex \\^\\(unclosed\\$: "},
      {"an insecure updater endpoint",
       [](Harness& h) {
         h.startup.adjust_context = [](config::BuildContext& b) {
           b.config.plugins["updater"]["endpoints"] = {"http://updates.example.com/latest.json"};
         };
       },
       "^error while running " MIREL_EXPECT_PRODUCT_NAME
       ": The configured updater endpoint must use a secure protocol "
       "like `https`.\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The block runs in the child process, so the harness is built and aborted there and the
    // parent goes on to the next case.
    EXPECT_DEATH(
        {
          Harness h;
          c.arrange(h);
          run(h.startup);
        },
        c.line);
  }
}

}  // namespace
}  // namespace mirel::app
