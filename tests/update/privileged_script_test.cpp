// The macOS privileged run: osascript's command line and how its report is read.
#include "update/privileged_script.hpp"

#include <gtest/gtest.h>

namespace mirel::update {
namespace {

using platform::ExitStatus;
using platform::PrivilegedOutcome;

// Checks both ends of the privileged run without launching osascript. osascript_command turns an
// argv into a program and its -e lines, and osascript_outcome turns an exit status and the printed
// text into an outcome. The text ties them together: the script returns "done", or catches the
// AppleScript error and returns "error " and its number, and the last test feeds such texts to the
// reader.
TEST(OsascriptCommand, RunsTheScriptSoThatItReportsHowItEnded) {
  const std::vector<std::string> argv{"/A.app/Contents/MacOS/mirel-swap-helper", "/tmp/s",
                                      "/A.app"};
  auto command = osascript_command(argv);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, "/usr/bin/osascript");
  // One leading entry, then pairs of "-e" and a script line, so the size is odd; this also keeps
  // argv[i + 1] in range below.
  ASSERT_EQ(command->argv.size() % 2, 1u);
  std::string script;
  for (std::size_t i = 1; i < command->argv.size(); i += 2) {
    EXPECT_EQ(command->argv[i], "-e");
    script += command->argv[i + 1] + "\n";
  }
  EXPECT_EQ(script, "try\n  " + privileged_script(argv) +
                        "\n"
                        "on error number n\n"
                        "  return \"error \" & n\n"
                        "end try\n"
                        "return \"done\"\n");
}

// A text that is not UTF-8 would reach AppleScript as no text, or another one.
TEST(OsascriptCommand, AnArgumentThatIsNotUtf8IsRefused) {
  // In order: a byte UTF-8 never uses, a lead byte with nothing after it, an overlong encoding of
  // '/', and the surrogate U+D800.
  const std::vector<std::string> bad = {"/A\xff.app", "/A\xc3", "/A\xc0\xaf", "/A\xed\xa0\x80"};
  for (const auto& arg : bad) {
    SCOPED_TRACE(::testing::PrintToString(arg));
    const std::vector<std::string> argv{"/helper", "/tmp/s", arg};
    EXPECT_FALSE(osascript_command(argv));
  }
  const std::vector<std::string> fine{"/helper", "/tmp/s",
                                      "/Applications/Notizen \xe2\x80\x93 Mirel.app"};
  EXPECT_TRUE(osascript_command(fine));
}

TEST(OsascriptCommand, OnlyAReportedSuccessIsDone) {
  struct Case {
    ExitStatus status;
    const char* output;
    PrivilegedOutcome outcome;
  };
  // AppleScript's number for a user's cancel is -128; the other error numbers here are failures.
  // "done" must be the whole output, give or take its newline, and an exit code of 1 or a signal
  // outweighs it.
  const std::vector<Case> cases = {
      {{}, "done\n", PrivilegedOutcome::Done},
      {{}, "done", PrivilegedOutcome::Done},
      {{}, "error -128\n", PrivilegedOutcome::Cancelled},
      {{}, "error 1\n", PrivilegedOutcome::Failed},
      {{}, "error -60007\n", PrivilegedOutcome::Failed},
      {{}, "", PrivilegedOutcome::Failed},
      {{}, "done\nmore\n", PrivilegedOutcome::Failed},
      {{.code = 1}, "done\n", PrivilegedOutcome::Failed},
      {{.code = 0, .signal = 9}, "done\n", PrivilegedOutcome::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.output)));
    EXPECT_EQ(osascript_outcome(c.status, c.output), c.outcome);
  }
}

}  // namespace
}  // namespace mirel::update
