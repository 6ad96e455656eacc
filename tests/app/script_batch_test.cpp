// Scripts queued for one web view within a turn of the main loop: one evaluation per run of the
// same world, in order, each script still running when another throws.
#include "app/script_batch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/headless.hpp"

namespace mirel::app {
namespace {

using platform::ScriptWorld;
using testing::HeadlessApp;

struct BatchHarness {
  HeadlessApp app;
  std::shared_ptr<ScriptBatch> batch;
  BatchHarness() {
    platform::WebViewSpec spec;
    spec.label = "main";
    spec.window_label = "main";
    EXPECT_TRUE(app.create_window({.label = "main"}, std::move(spec)).has_value());
    batch = std::make_shared<ScriptBatch>(app, "main");
  }
  testing::FakeWebView& view() { return app.fake_window("main")->fake_webview(); }
};

TEST(ScriptBatch, ScriptsOfOneTurnGoAsOneEvaluationPerWorldInOrder) {
  BatchHarness h;
  // Added from another thread, as channel records are.
  std::thread([&] {
    h.batch->add("a()", ScriptWorld::Bridge);
    h.batch->add("b()", ScriptWorld::Bridge);
    h.batch->add("c()", ScriptWorld::Page);
    h.batch->add("d()", ScriptWorld::Bridge);
  }).join();
  h.app.run_pending();
  const auto& scripts = h.view().evaluated_scripts();
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(h.view().evaluated_worlds(),
            (std::vector{ScriptWorld::Bridge, ScriptWorld::Page, ScriptWorld::Bridge}));
  EXPECT_LT(scripts[0].find("a()"), scripts[0].find("b()"));
  EXPECT_EQ(scripts[1], "c()");
  EXPECT_EQ(scripts[2], "d()");

  // The next turn starts a new batch.
  h.batch->add("e()", ScriptWorld::Bridge);
  h.app.run_pending();
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[3], "e()");
}

TEST(ScriptBatch, JoinedScriptsRunEachOnItsOwn) {
  // A trailing line comment and a throwing script must not take the next script with them.
  const std::string joined = ScriptBatch::join({"x = 1 // one", "throw 2", "y = 3"});
  EXPECT_NE(joined.find("x = 1 // one\n}"), std::string::npos);
  EXPECT_NE(joined.find("try {\nthrow 2\n} catch"), std::string::npos);
  EXPECT_NE(joined.find("try {\ny = 3\n}"), std::string::npos);
}

TEST(ScriptBatch, ScriptsForAWebViewThatIsGoneAreDropped) {
  BatchHarness h;
  h.batch->add("a()", ScriptWorld::Bridge);
  h.app.destroy_window(h.app.fake_window("main"));
  EXPECT_NO_THROW(h.app.run_pending());
}

}  // namespace
}  // namespace mirel::app
