// What a page's download and drop may do: the name proposed to the user, the dialog rules, the
// file the engine writes to until the download is complete, and the navigation a drop would make.
#include "app/downloads.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/drops.hpp"
#include "support/headless.hpp"

namespace mirel::app {
namespace {

namespace fs = std::filesystem;
using Verdict = DownloadRules::Verdict;
using namespace std::chrono_literals;

// A backslash separates parts just as a slash does, leading dots and spaces are stripped, and
// control characters are dropped from inside the name. So "../../.bashrc" first becomes ".bashrc"
// and then "bashrc". When nothing is left, as with "..." or "dir/", the name falls back to
// "download".
TEST(CleanDownloadName, KeepsOnlyAPlainLastPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"notes.txt", "notes.txt"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\b\\..\\c.txt", "c.txt"},
      {"...", "download"},
      {"", "download"},
      {"dir/", "download"},
      {" . .hidden", "hidden"},
      {"line\nbreak\t.txt", "linebreak.txt"},
      {"trailing. . ", "trailing"},
      {"Über Notizen.md", "Über Notizen.md"},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(clean_download_name(suggested), expected) << suggested;
  }
}

// The 150 characters take 300 bytes and the extension 4 more, well over the limit of 200. Each
// character before the cut has two bytes, so an odd size would mean half a character was kept. The
// extension is cut off with the rest and not put back.
TEST(CleanDownloadName, ALongNameIsCutBetweenCharacters) {
  std::string name;
  for (int i = 0; i < 150; ++i) name += "é";  // two bytes each
  const std::string cleaned = clean_download_name(name + ".txt");
  EXPECT_LE(cleaned.size(), 200u);
  EXPECT_EQ(cleaned.size() % 2, 0u) << "a character was cut in two";
  EXPECT_EQ(cleaned, name.substr(0, cleaned.size()));
}

// A request answered with Ask holds the one dialog for all labels until answered is called for it,
// so a second request is turned away even from the same web view.
TEST(DownloadRules, OneDialogAtATimeAcrossWebViews) {
  DownloadRules rules;
  const auto now = DownloadRules::Clock::now();
  EXPECT_EQ(rules.request("main"), Verdict::Ask);
  EXPECT_EQ(rules.request("main"), Verdict::DialogOpen);
  EXPECT_EQ(rules.request("other"), Verdict::DialogOpen);
  rules.answered("main", true, now);
  EXPECT_EQ(rules.request("other"), Verdict::Ask);
}

TEST(DownloadRules, ThreeCancelsInAMinuteRefuseThePageLoadUntilItsNextDocument) {
  DownloadRules rules;
  auto now = DownloadRules::Clock::now();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(rules.request("main"), Verdict::Ask);
    // The clock moves before the value is passed, so the cancels fall at 10, 20 and 30 seconds.
    rules.answered("main", false, now += 10s);
  }
  EXPECT_EQ(rules.request("main"), Verdict::TooManyCancels);
  EXPECT_EQ(rules.request("other"), Verdict::Ask) << "another web view still asks";
  // Gives back the dialog that "other" was just granted; the next verdict for "main" then comes
  // from its cancels and not from an open dialog.
  rules.answered("other", true, now);
  EXPECT_EQ(rules.request("main"), Verdict::TooManyCancels) << "not a matter of time";
  rules.document_changed("main");
  EXPECT_EQ(rules.request("main"), Verdict::Ask);
}

TEST(DownloadRules, CancelsFurtherApartOrBetweenChosenOnesDoNotCount) {
  DownloadRules rules;
  auto now = DownloadRules::Clock::now();
  // Cancels at 1, 3 and 5 seconds are three within a minute, but a chosen file after each one
  // starts the count again.
  for (const bool chosen : {false, true, false, true, false, true}) {
    ASSERT_EQ(rules.request("main"), Verdict::Ask);
    rules.answered("main", chosen, now += 1s);
  }
  // At 31 seconds apart, the third cancel comes 62 seconds after the first, so no minute ever
  // holds three.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(rules.request("main"), Verdict::Ask) << i;
    rules.answered("main", false, now += 31s);
  }
}

// Gives each test its own directory on the real file system, so the entry counts below see only
// what that test made.
class DownloadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's
    // in place.
    char dir[] = "/tmp/mirel-download-test.XXXXXX";
    dir_ = mkdtemp(dir);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A file that cannot be opened reads as an empty string, so a missing file fails the comparisons
  // with expected text.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(DownloadFiles, TheChosenFileIsReplacedOnlyWhenComplete) {
  const fs::path chosen = dir_ / "notes.txt";
  std::ofstream(chosen) << "the user's";
  auto target = DownloadTarget::beside(chosen);
  ASSERT_TRUE(target) << target.error().message;
  // Sharing the directory keeps both files on one file system, which a rename over the chosen file
  // needs.
  EXPECT_EQ(target->part().parent_path(), dir_);
  EXPECT_TRUE(target->part().filename().string().starts_with(".notes.txt."));
  EXPECT_FALSE(fs::exists(target->part())) << "the engine creates it, and refuses one that exists";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // complete runs.
  std::ofstream(target->part()) << "downloaded";
  EXPECT_EQ(read(chosen), "the user's");
  ASSERT_TRUE(target->complete());
  EXPECT_EQ(read(chosen), "downloaded");
  // One entry left means the part's name is gone too, not just copied from.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
}

TEST_F(DownloadFiles, AnUnfinishedDownloadRemovesOnlyItsPart) {
  const fs::path chosen = dir_ / "notes.txt";
  std::ofstream(chosen) << "the user's";
  {
    // Leaving the block destroys the target without a call to complete, and that is what removes
    // the part.
    auto target = DownloadTarget::beside(chosen);
    ASSERT_TRUE(target);
    std::ofstream(target->part()) << "half";
  }
  EXPECT_EQ(read(chosen), "the user's");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
  EXPECT_FALSE(DownloadTarget::beside("relative.txt"));
}

// The whole decision with a stand-in dialog: refused while one is open, the engine told a part
// file beside the chosen one, the chosen file made once the engine finished.
TEST_F(DownloadFiles, DownloadsAskTheDialogAndPlaceTheFile) {
  testing::HeadlessApp app;
  // Keeps the dialog's answer callbacks uncalled, so the first dialog counts as open until the
  // test calls open[0].
  std::vector<platform::SavePathAnswer> open;
  std::vector<std::string> notes;
  Downloads downloads(
      app,
      [&](const std::string&, std::string, platform::SavePathAnswer done) {
        open.push_back(std::move(done));
      },
      [&](const std::string& line) { notes.push_back(line); });
  platform::WebViewSpec spec{.label = "main", .window_label = "main"};
  downloads.wire(spec);
  ASSERT_TRUE(spec.on_download);

  auto first = spec.on_download("http://x/a");
  // The outer optional tells whether decide has called back at all, the inner one whether it gave
  // a path or a refusal.
  std::optional<std::optional<std::string>> told;
  first->decide("../notes.txt", [&](std::optional<std::string> path) { told = path; });
  ASSERT_EQ(open.size(), 1u);
  auto second = spec.on_download("http://x/b");
  std::optional<std::optional<std::string>> second_told;
  second->decide("b.txt", [&](std::optional<std::string> path) { second_told = path; });
  ASSERT_TRUE(second_told.has_value());
  EXPECT_FALSE(second_told->has_value());
  EXPECT_EQ(open.size(), 1u) << "no second dialog";

  const fs::path chosen = dir_ / "chosen.txt";
  // Choosing a file calls back into the first decide, which hands the engine the part's path and
  // not the chosen one.
  open[0](chosen.string());
  ASSERT_TRUE(told && *told);
  EXPECT_NE(**told, chosen.string());
  std::ofstream(**told) << "body";
  first->finished();
  EXPECT_EQ(read(chosen), "body");
  // The refusal of b.txt is noted before the save because it came while the first dialog was still
  // open.
  EXPECT_EQ(notes, (std::vector<std::string>{"save-dialog notes.txt", "download refused b.txt",
                                             "download saved " + chosen.string()}));
}

TEST(DropGuard, RefusesOnlyTheDraggedAddresses) {
  platform::WebViewSpec spec;
  std::vector<std::string> notes;
  guard_drops(spec, [&](const std::string& line) { notes.push_back(line); });
  EXPECT_TRUE(spec.may_navigate("https://app.example/"));
  // Entering the web view is enough to block the addresses; no drop has to follow.
  spec.on_drag_drop({.kind = platform::DragDropKind::Enter,
                     .paths = {"/tmp/a b.txt"},
                     .uris = {"file:///tmp/a%20b.txt", "HTTPS://Example.COM/x"}});
  // Addresses are not compared as raw text: this one has a plain space where the dragged one has
  // %20, and the next differs from its dragged form in the case of scheme and host.
  EXPECT_FALSE(spec.may_navigate("file:///tmp/a b.txt"));
  EXPECT_FALSE(spec.may_navigate("https://example.com/x"));
  EXPECT_TRUE(spec.may_navigate("https://app.example/next"));
  EXPECT_EQ(notes, (std::vector<std::string>{"navigation refused file:///tmp/a b.txt",
                                             "navigation refused https://example.com/x"}));
}

}  // namespace
}  // namespace mirel::app
