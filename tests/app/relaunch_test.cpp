// The relaunch after an update: which program starts, and the new process's wait for the one
// that started it.
#include "app/relaunch.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace mirel::app {
namespace {

using namespace std::chrono_literals;

TEST(Relaunch, TheProgramIsTheRunningOnesPlaceInTheInstallLocation) {
  const struct {
    const char* location;
    const char* executable;
    std::optional<std::filesystem::path> program;
  } cases[] = {
      {"/opt/apps/mirel", "/opt/apps/mirel/mirel", "/opt/apps/mirel/mirel"},
      {"/Applications/Mirel.app", "/Applications/Mirel.app/Contents/MacOS/Mirel",
       "/Applications/Mirel.app/Contents/MacOS/Mirel"},
      {"/opt/apps/mirel/", "/opt/apps/mirel/./mirel", "/opt/apps/mirel/mirel"},
      {"/opt/apps/mirel", "/usr/bin/mirel", std::nullopt},
      {"/opt/apps/mirel", "/opt/apps/mirel-old/mirel", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    auto program = relaunch_program(c.location, c.executable);
    if (program) *program = program->lexically_normal();
    EXPECT_EQ(program, c.program);
  }
}

// A child that ends when the test closes its pipe.
class Predecessor {
 public:
  Predecessor() {
    EXPECT_EQ(pipe(fds_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds_[1]);
      char c;
      while (read(fds_[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(fds_[0]);
  }
  ~Predecessor() {
    end();
    waitpid(pid_, nullptr, 0);
  }
  void end() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  int fds_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(Relaunch, TheNewProcessWaitsForTheOldOneToEnd) {
  Predecessor old;
  setenv(kRelaunchVariable, std::to_string(old.pid()).c_str(), 1);
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    wait_for_predecessor(60s);
    waited = true;
  });
  // Still waiting while the old process lives: it ends only when told to, after this check.
  EXPECT_FALSE(waited.load());
  old.end();
  waiter.join();
  EXPECT_TRUE(waited.load());
  EXPECT_EQ(std::getenv(kRelaunchVariable), nullptr) << "the variable reaches our children";
}

TEST(Relaunch, AValueThatIsNoProcessIdIsIgnored) {
  for (const char* value : {"", "abc", "12x", "-5", "1", "99999999999999"}) {
    SCOPED_TRACE(value);
    setenv(kRelaunchVariable, value, 1);
    wait_for_predecessor(60s);  // returns at once, or the test's time-out ends it
    EXPECT_EQ(std::getenv(kRelaunchVariable), nullptr);
  }
  setenv(kRelaunchVariable, std::to_string(getpid()).c_str(), 1);
  wait_for_predecessor(60s);  // never for itself
}

// What the old process reports when the new version cannot start (it then writes one line and
// ends; the update stays installed).
TEST(Relaunch, AProgramThatCannotStartFailsWithTheSystemsText) {
  EXPECT_EQ(start_relaunched("/nonexistent/mirel").error().message, "No such file or directory");
  EXPECT_FALSE(start_relaunched("/etc/hostname")) << "a text file is no program";
}

}  // namespace
}  // namespace mirel::app
