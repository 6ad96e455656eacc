// The Linux launcher starting a real program (a stand-in that records how it was started).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/gtk/backend.hpp"
#include "platform/spawn.hpp"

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
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<json> runs() const {
    // If no program has run, the file does not exist, the stream fails at once and the result is
    // empty.
    std::ifstream in(log_);
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  // What the shell's process holds when a child starts: SIGPIPE ignored, a blocked signal, and
  // a descriptor opened without close-on-exec (returned; the caller closes it).
  static int take_on_the_shells_state() {
    // An ignored signal and a blocked one both survive exec, so a child would start with them
    // unless the launcher resets them. The mask is changed for the calling thread only.
    signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    return open("/dev/zero", O_RDONLY);
  }

  std::string dir_;
  std::string log_;
  std::shared_ptr<const Launcher> launcher_ = make_system_launcher();
};

TEST_F(LauncherProcess, StartsTheProgramCleanlyWithItsArgumentVector) {
  const int leaked = take_on_the_shells_state();
  // A lower number would mean that a standard stream was closed. The descriptor would then take
  // its place and could not show up as an inherited extra.
  ASSERT_GE(leaked, 3);

  // The first entry differs from the program's path on purpose: the vector must arrive exactly as
  // given, its first element included. The others would change if a shell or a splitting step
  // handled them: a space, a command substitution, an empty string and a line break.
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
  // Had a shell expanded "$(touch nope)", a file of that name would now be in the working
  // directory.
  EXPECT_FALSE(std::ifstream("nope").good()) << "an argument went through a shell";
}

// The spawn routine behind every child of the shell: with its output captured, standard output
// is the pipe and nothing else of the shell's leaks in; the privileged runner starts its program
// the same way.
TEST_F(LauncherProcess, EveryChildStartsCleanWithItsOutputWhenAsked) {
  const int leaked = take_on_the_shells_state();
  ASSERT_GE(leaked, 3);

  auto run = run_child({MIREL_LAUNCH_RECORDER, {"rec", "recorder-stdout", "recorder-exit=4"}},
                       ChildOutput::Capture);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->status, ExitStatus{.code = 4});
  const json reported = json::parse(run->output);
  EXPECT_EQ(reported["stdio"][0], "/dev/null");
  EXPECT_EQ(reported["stdio"][1].get<std::string>().rfind("pipe:", 0), 0u) << reported;
  EXPECT_EQ(reported["stdio"][2], "/dev/null");
  EXPECT_EQ(reported["inherited"], json::array());
  EXPECT_EQ(reported["sigpipe"], "default");
  EXPECT_EQ(reported["blocked"], false);

#ifdef MIREL_TEST_HOOKS
  // "direct": the runner starts the program itself instead of pkexec.
  setenv("MIREL_TEST_PRIVILEGED", "direct", 1);
  auto runner = gtk::make_privileged_runner(MIREL_LAUNCH_RECORDER);
  unsetenv("MIREL_TEST_PRIVILEGED");
  EXPECT_EQ(runner->swap_in({.payload = PrivilegedSwap::Payload::Delta,
                             .file = "/tmp/w/update.delta",
                             .signature = "/tmp/w/update.sig",
                             .version = "0.2.0",
                             .allow_downgrades = true,
                             .location = "/opt/Mirel"}),
            PrivilegedOutcome::Done);
  const auto seen = runs();
  ASSERT_EQ(seen.size(), 2u);  // the recorder's run above, then the runner's
  EXPECT_EQ(seen[1]["argv"],
            json({MIREL_LAUNCH_RECORDER, "--delta", "/tmp/w/update.delta", "--signature",
                  "/tmp/w/update.sig", "--version", "0.2.0", "--allow-downgrades", "/opt/Mirel"}));
  EXPECT_EQ(seen[1]["stdio"], json({"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_EQ(seen[1]["inherited"], json::array());
  EXPECT_EQ(seen[1]["sigpipe"], "default");
  EXPECT_EQ(seen[1]["blocked"], false);
#endif
  close(leaked);
}

// The application's exit ends a child it waits for on a person's answer (pkexec's dialog): the
// child gets SIGTERM once, and is then waited for.
TEST_F(LauncherProcess, AStopEndsTheChildItWaitsFor) {
  StopSource stop;
  std::thread exit_soon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  auto run = run_child({"sleep", {"sleep", "600"}}, ChildOutput::Discard, stop.get_token());
  exit_soon.join();
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->status, ExitStatus{.signal = SIGTERM});

  // A token no one stops waits for the child as before.
  auto plain = run_child({"sh", {"sh", "-c", "exit 3"}}, ChildOutput::Discard, StopToken{});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->status, ExitStatus{.code = 3});
}

// A switch the shell sets for its own engine (GDK_GL with software GL) is this process's, and
// no program it starts inherits it, the programs started with variables of their own included.
TEST_F(LauncherProcess, TheEnginesOwnVariablesStayOutOfChildren) {
  set_engine_variable("MIREL_ENGINE_ONLY_SWITCH", "on");
  EXPECT_STREQ(std::getenv("MIREL_ENGINE_ONLY_SWITCH"), "on");
  auto run = run_child({"sh", {"sh", "-c", "echo \"${MIREL_ENGINE_ONLY_SWITCH-none} $HOME\""}},
                       ChildOutput::Capture);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output, std::string("none ") + std::getenv("HOME") + "\n");

  const std::string out = testing::TempDir() + "engine-variable-child";
  auto pid = start_child(
      {"sh", {"sh", "-c", "echo \"${MIREL_ENGINE_ONLY_SWITCH-none} $EXTRA\" > \"$0\"", out}},
      {"EXTRA=given"});
  ASSERT_TRUE(pid) << pid.error().message;
  int status = 0;
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "none given");
  std::remove(out.c_str());
  unsetenv("MIREL_ENGINE_ONLY_SWITCH");
}

TEST_F(LauncherProcess, ReportsHowTheProgramEnded) {
  // An exit code and a fatal signal are reported separately: a program killed by signal 15 has
  // code 0. A start that fails is an error, not a status. An argument with a NUL inside is
  // refused, since as a C string it would end early; the length 11 keeps the byte and the "b"
  // after it.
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
  // The vector has its full size from the start and each thread writes only its own slot, so no
  // lock is needed. The index is captured by value because the loop goes on changing it.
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
    // Every program exits with its own index. A launch that collected some other launch's child
    // would report the wrong code here.
    EXPECT_EQ(results[i]->code, i);
  }
  EXPECT_EQ(runs().size(), 8u);
}

}  // namespace
}  // namespace mirel::platform
