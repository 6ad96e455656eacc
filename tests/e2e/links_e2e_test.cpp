// Link opening in the built shell: the link-click script in the hosted page (remote content, every
// call refused) and in the built-in page (local content, calls reach a stand-in launcher that
// records how it was started).
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "links_pages.hpp"
#include "report_server.hpp"
#include "shell_harness.hpp"

namespace mirel::e2e {
namespace {

using nlohmann::json;

class LinksE2E : public OwnDisplayTest {
 protected:
  void SetUp() override {
    OwnDisplayTest::SetUp();
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a string literal.
    char dir[] = "/tmp/mirel-links.XXXXXX";
    dir_ = mkdtemp(dir);
    launches_ = dir_ + "/launches.jsonl";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  Shell::Options options(const std::string& url, const std::string& page_script = "") const {
    Shell::Options o{.window_url = url};
    // Software GL, as on a machine without a GPU, where the shell sets switches for its engine.
    o.env = {{"MIREL_TEST_LAUNCHER", MIREL_LAUNCH_RECORDER},
             {"LAUNCH_RECORDER_LOG", launches_},
             {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    if (!page_script.empty()) o.env.emplace_back("MIREL_TEST_PAGE_SCRIPT", page_script);
    return o;
  }

  // Rereads the whole log on each call, so a polling caller sees the runs added since; one line is
  // one run.
  std::vector<json> launches() const {
    std::vector<json> out;
    for (const auto& line : lines_of(read_file(launches_))) out.push_back(json::parse(line));
    return out;
  }

  // Waits until `count` launches were recorded.
  std::vector<json> wait_launches(std::size_t count) const {
    // Running out of time is not a failure here: the runs recorded so far are returned, and the
    // caller's comparison shows what is missing.
    const auto deadline = Clock::now() + 30s;
    while (launches().size() < count && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return launches();
  }

  std::string dir_;
  std::string launches_;
  ReportServer server_{{{"/remote", replace_all(kRemotePage, "CLICK_CASES", kClickCases)}}};
};

// An empty href is the page's own address: an http address on the hosted page, a bridge:
// address on the built-in one.
json expected_clicks(bool empty_href_taken) {
  // True means the click was already cancelled when it reached the document. The scheme matches in
  // any case but the target does not: HTTPS: is taken, _BLANK is not.
  return {
      {"https", true},       {"upperScheme", true},
      {"mailto", true},      {"tel", true},
      {"upperBlank", false}, {"noTarget", false},
      {"self", false},       {"ftp", false},
      {"file", false},       {"emptyHref", empty_href_taken},
      {"noHref", false},     {"outside", false},
      {"nested", false},
  };
}

TEST_F(LinksE2E, TheHostedPagesLinksAreCancelledAndEveryCallRefused) {
  Shell shell(options(server_.url("/remote")));
  const auto report = server_.wait_report();
  ASSERT_TRUE(report) << "the page sent no report";
  EXPECT_EQ((*report)["clicks"], expected_clicks(true));
  const std::string refused = "Command plugin:shell|open not allowed by ACL";
  // One refusal for each taken click: https, upperScheme, mailto, tel and emptyHref. The page's
  // direct calls go through settle, which handles their rejections, so they add nothing to this
  // list.
  EXPECT_EQ((*report)["rejections"], json({refused, refused, refused, refused, refused}));
  EXPECT_EQ((*report)["direct"], json({{"err", refused}}));
  EXPECT_EQ((*report)["execute"],
            json({{"err", "Command plugin:shell|execute not allowed by ACL"}}));
  EXPECT_EQ((*report)["floodRefused"], 300);
  EXPECT_TRUE(launches().empty()) << read_file(launches_);
}

TEST_F(LinksE2E, TheBuiltInPagesLinksAndCallsReachTheLauncher) {
  const std::string script = replace_all(replace_all(kLocalScript, "CLICK_CASES", kClickCases),
                                         "REPORT_URL", server_.url("/report"));
  Shell shell(options("bridge://localhost/", script));
  const auto report = server_.wait_report();
  ASSERT_TRUE(report) << "the page sent no report";
  EXPECT_EQ((*report)["clicks"], expected_clicks(false));
  EXPECT_EQ((*report)["safari"], json({{"ok", nullptr}}));
  EXPECT_EQ((*report)["failing"],
            json({{"err",
                   "Launcher \"xdg-open\" \"https://example.org/recorder-exit=3\" failed with exit "
                   "status: 3"}}));
  const std::string scope =
      "Scoped command argument at position 0 was found, but failed regex validation "
      "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";
  EXPECT_EQ((*report)["outOfScope"], json({{"err", scope}}));
  EXPECT_EQ((*report)["unknownProgram"],
            json({{"err", "invalid args `with` for command `open`: unknown program lynx"}}));
  EXPECT_EQ((*report)["execute"],
            json({{"err", "Command plugin:shell|execute not allowed by ACL"}}));
  EXPECT_EQ((*report)["odd"], json(std::vector<bool>(8, true)));

  // Three clicks were taken (the telephone link's target fails the open scope), and two calls
  // passed their checks.
  auto seen = wait_launches(5);
  std::multiset<std::vector<std::string>> argvs;
  for (const auto& run : seen) {
    argvs.insert(run["argv"].get<std::vector<std::string>>());
    EXPECT_EQ(run["stdio"], json({"/dev/null", "/dev/null", "/dev/null"}));
    EXPECT_EQ(run["inherited"], json::array());
    EXPECT_EQ(run["sigpipe"], "default");
    EXPECT_EQ(run["blocked"], false);
    // The shell's switches for its own engine stay out of the programs it opens links with
    // (the test's environment sets none; with software GL the shell sets GDK_GL).
    EXPECT_TRUE(run["gdk_gl"].is_null()) << run["gdk_gl"];
  }
  EXPECT_EQ(argvs, (std::multiset<std::vector<std::string>>{
                       {"xdg-open", "https://example.com/a"},
                       {"xdg-open", "https://example.com/B"},
                       {"xdg-open", "mailto:someone@example.com"},
                       {"safari", "https://example.org/?q=a b"},
                       {"xdg-open", "https://example.org/recorder-exit=3"},
                   }));
  EXPECT_TRUE(alive(shell.pid()));
}

}  // namespace
}  // namespace mirel::e2e
