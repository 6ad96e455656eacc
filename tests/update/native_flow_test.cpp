// The update driven from the application menu, without a display: what each outcome of a check
// shows, whether the user or the timer asked, and how it is kept apart from a page's update.
#include "update/native_flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "update/install_slot.hpp"

namespace mirel::update {
namespace {

using namespace std::chrono_literals;

// Matching is exact over the whole string: "Menu" fails on case, "menu " on its trailing space and
// "automatic" on going past "auto". Such text, like an empty string, gives nullopt rather than a
// default mode.
TEST(UpdateCheckMode, TheSettingsWordsAndNothingElse) {
  const struct {
    const char* text;
    std::optional<UpdateCheckMode> mode;
  } cases[] = {{"page", UpdateCheckMode::Page}, {"menu", UpdateCheckMode::Menu},
               {"auto", UpdateCheckMode::Auto}, {"", std::nullopt},
               {"Menu", std::nullopt},          {"automatic", std::nullopt},
               {"menu ", std::nullopt}};
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the one EXPECT_EQ.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_update_check_mode(c.text), c.mode);
  }
  // This tree's MIREL_UPDATE_CHECK is what the build reports.
  EXPECT_EQ(build_update_check_mode(), parse_update_check_mode(MIREL_UPDATE_CHECK));
}

// Page holds are counted while the menu's hold is exclusive. Two page takes need two releases
// before the menu gets in, and each refusal names the side that holds the slot.
TEST(InstallSlot, OnePageOrTheMenuButNeverBoth) {
  InstallSlot slot;
  ASSERT_TRUE(slot.take_for_page());
  ASSERT_TRUE(slot.take_for_page()) << "a page's own updates were never kept apart";
  EXPECT_EQ(slot.take_for_menu().error().message,
            "An update started by the page is already being installed");
  slot.release_page();
  // Two takes less one release leaves one page hold, so the menu is still refused; a plain flag
  // would already have been cleared here.
  EXPECT_FALSE(slot.take_for_menu()) << "one page update still runs";
  slot.release_page();
  ASSERT_TRUE(slot.take_for_menu());
  EXPECT_EQ(slot.take_for_page().error().message,
            "An update started from the application menu is already being installed");
  // Unlike a page, the menu cannot take the slot twice, even though it is the holder itself.
  EXPECT_FALSE(slot.take_for_menu());
  slot.release_menu();
  EXPECT_TRUE(slot.take_for_page());
}

// Records what the flow shows, as a line per call.
class RecordingDialogs final : public platform::UpdateDialogs {
 public:
  void show_message(const std::string& title, const std::string& text, bool error) override {
    shown.push_back((error ? "error " : "message ") + title + ": " + text);
  }
  // The answer callback is dropped, so an offer shown here is never accepted or declined.
  void show_offer(const platform::UpdateOfferText& offer, std::function<void(bool)>) override {
    shown.push_back("offer " + offer.message);
  }
  void show_progress(const std::string&, const std::string& text, std::function<void()>) override {
    shown.push_back("progress " + text);
  }
  // Left out of the record, so that expected lists don't depend on how often progress is reported.
  void set_progress(std::optional<double>, const std::string&, bool) override {}
  void close() override { shown.push_back("closed"); }
  void observe_for_tests(std::function<void(std::string_view)>, std::vector<std::string>) override {
  }

  // Has no lock: the tests read it on their own thread, between the posted tasks that they run
  // there themselves.
  std::vector<std::string> shown;
};

// The main thread of the test: posted work waits until the test runs it.
class PostedWork {
 public:
  // May be called from any thread; the task is only queued here and runs on the thread that calls
  // run_next.
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_all();
  }
  // Runs the next posted task; false when none came within the limit.
  bool run_next(std::chrono::seconds limit = 30s) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // The predicate is tested before sleeping, so a task posted earlier is not missed, and a
      // spurious wake-up doesn't lead to front() on an empty queue.
      if (!wake_.wait_for(lock, limit, [&] { return !tasks_.empty(); })) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs after the lock is released: a task may post further work, and post() locks the same
    // non-recursive mutex, which would deadlock.
    task();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

class NativeFlow : public ::testing::Test {
 protected:
  // A flow whose checks fail at once: the settings have no endpoint.
  std::shared_ptr<NativeUpdateFlow> make_flow() {
    NativeFlowSetup setup;
    setup.context.current_version = "0.1.0";
    setup.slot = slot_;
    setup.product_name = "Mirel";
    // Both lambdas hold the fixture by raw pointer, so the flow must not post or ask for dialogs
    // once the fixture is gone.
    setup.post = [this](std::function<void()> task) { work_.post(std::move(task)); };
    setup.dialogs = [this] { return &dialogs_; };
    return NativeUpdateFlow::make(std::move(setup));
  }

  RecordingDialogs dialogs_;
  PostedWork work_;
  std::shared_ptr<InstallSlot> slot_ = std::make_shared<InstallSlot>();
};

TEST_F(NativeFlow, ACheckTheUserAskedForShowsTheUpdatersErrorAnAutomaticOneNothing) {
  auto flow = make_flow();
  flow->check(false);
  ASSERT_TRUE(work_.run_next());
  EXPECT_EQ(dialogs_.shown, std::vector<std::string>{});
  // Comes only after the first outcome has run, because a check asked for while another is open is
  // ignored.
  flow->check(true);
  ASSERT_TRUE(work_.run_next());
  EXPECT_EQ(dialogs_.shown,
            std::vector<std::string>{"error Could not check for updates: Updater does not have any "
                                     "endpoints set."});
}

TEST_F(NativeFlow, ASecondCheckWhileOneRunsIsIgnored) {
  auto flow = make_flow();
  flow->check(true);
  // No posted task has run since the first call, so that check is still open even if its work has
  // already failed.
  flow->check(true);
  ASSERT_TRUE(work_.run_next());
  // Absence can only be shown by waiting, so this passes after the full second; the default limit
  // would make it take thirty.
  EXPECT_FALSE(work_.run_next(1s)) << "a second check ran";
  EXPECT_EQ(dialogs_.shown.size(), 1u);
}

TEST_F(NativeFlow, AutomaticChecksRepeatUntilTheProgramExits) {
  auto flow = make_flow();
  // The first check is due at once and the next ones 10 ms apart, which keeps the three waits
  // below short.
  flow->start_automatic(0ms, 10ms);
  ASSERT_TRUE(work_.run_next());  // the first: its check is posted next
  ASSERT_TRUE(work_.run_next());
  ASSERT_TRUE(work_.run_next());  // and again
  // Ends the repetition while the fixture's queue still exists. It also closes the dialogs, which
  // accounts for the single "closed" entry; the failed checks added none, as the timer asked for
  // them.
  flow->stop();
  EXPECT_EQ(dialogs_.shown, std::vector<std::string>{"closed"}) << "an automatic check spoke";
}

TEST(NativeFlowTexts, TheNewestVersionAndTheOfferNameBothVersions) {
  EXPECT_EQ(newest_version_text("Mirel", "0.1.0"), "Mirel 0.1.0 is the newest version.");
  PendingUpdate update;
  update.current_version = "0.1.0";
  update.version = "0.2.0";
  auto offer = offer_text("Mirel", update);
  EXPECT_EQ(offer.message, "Mirel 0.2.0 is available; you have 0.1.0.");
  // Notes that were never set come out as empty text, so the dialog needs no separate case for
  // them.
  EXPECT_EQ(offer.notes, "");
  update.notes = "Fixes";
  EXPECT_EQ(offer_text("Mirel", update).notes, "Fixes");
  EXPECT_EQ(offer.install_label, "Install and Relaunch");
  EXPECT_EQ(offer.later_label, "Later");
}

}  // namespace
}  // namespace mirel::update
