// The Linux launcher starting a real program (a stand-in that records how it was started).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/gtk/backend.hpp"

namespace mirel::platform {
namespace {

using nlohmann::json;

class LauncherProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/mirel-launch.XXXXXX";
    dir_ = mkdtemp(dir);
    log_ = dir_ + "/runs.jsonl";
    setenv("LAUNCH_RECORDER_LOG", log_.c_str(), 1);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::vector<json> runs() const {
    std::ifstream in(log_);
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  std::string dir_;
  std::string log_;
  std::shared_ptr<const Launcher> launcher_ = gtk::make_launcher();
};

TEST_F(LauncherProcess, StartsTheProgramCleanlyWithItsArgumentVector) {
  // What the shell's process holds when a launch starts: SIGPIPE ignored, a blocked signal, and
  // a descriptor opened without close-on-exec.
  signal(SIGPIPE, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  const int leaked = open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 3);

  const std::vector<std::string> argv = {"xdg-open", "https://a.b/x y", "$(touch nope)", "",
                                         "line\nbreak"};
  auto status = launcher_->run({MIREL_LAUNCH_RECORDER, argv});
  close(leaked);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, ExitStatus{});
  const auto seen = runs();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["argv"], json(argv));
  EXPECT_EQ(seen[0]["stdio"], json({"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_EQ(seen[0]["inherited"], json::array());
  EXPECT_EQ(seen[0]["sigpipe"], "default");
  EXPECT_EQ(seen[0]["blocked"], false);
  EXPECT_FALSE(std::ifstream("nope").good()) << "an argument went through a shell";
}

TEST_F(LauncherProcess, ReportsHowTheProgramEnded) {
  struct Case {
    const char* name;
    LaunchCommand command;
    Result<ExitStatus> expected;
  };
  const std::vector<Case> cases = {
      {"exit status", {MIREL_LAUNCH_RECORDER, {"x", "recorder-exit=3"}}, ExitStatus{.code = 3}},
      {"killed",
       {MIREL_LAUNCH_RECORDER, {"x", "recorder-signal=15"}},
       ExitStatus{.code = 0, .signal = 15}},
      {"no such program",
       {"mirel-no-such-program-here", {"mirel-no-such-program-here", "x"}},
       fail("No such file or directory")},
      {"no such path",
       {"/nonexistent/launcher", {"launcher", "x"}},
       fail("No such file or directory")},
      {"a NUL inside an argument",
       {MIREL_LAUNCH_RECORDER, {"x", std::string("https://a\0b", 11)}},
       fail("Invalid argument")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = launcher_->run(c.command);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? "" : got.error().message);
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error().message, c.expected.error().message);
    }
  }
}

TEST_F(LauncherProcess, ConcurrentLaunchesEachWaitForTheirOwnProgram) {
  std::vector<std::thread> threads;
  std::vector<Result<ExitStatus>> results(8, fail("not run"));
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      results[i] =
          launcher_->run({MIREL_LAUNCH_RECORDER, {"x", "recorder-exit=" + std::to_string(i)}});
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().message;
    EXPECT_EQ(results[i]->code, i);
  }
  EXPECT_EQ(runs().size(), 8u);
}

}  // namespace
}  // namespace mirel::platform
