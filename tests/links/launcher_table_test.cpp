// The argument vectors that hand a target to each desktop's launcher.
#include <gtest/gtest.h>

#include "platform/launcher.hpp"

namespace mirel::platform {
namespace {

// Compares the commands the two builders return with expected ones without running them, so macOS
// and Linux rows share one table. A second test pins the text that `describe` gives for argument
// vectors and exit statuses.
TEST(LaunchCommands, EachDesktopGetsItsArgumentVector) {
  struct Case {
    const char* name;
    // Both builders share this signature, so each row picks its desktop by function pointer.
    Result<LaunchCommand> (*build)(const std::string&, const std::optional<std::string>&);
    std::string target;
    // With nullopt the row expects the desktop's default opener.
    std::optional<std::string> application;
    Result<LaunchCommand> expected;
  };
  // The space shows that the target stays one argument, neither split nor quoted.
  const std::string t = "https://example.com/a b";
  const std::vector<Case> cases = {
      {"macOS", macos_open_command, t, std::nullopt,
       LaunchCommand{"/usr/bin/open", {"/usr/bin/open", t}}},
      {"macOS with Safari", macos_open_command, t, "Safari",
       LaunchCommand{"/usr/bin/open", {"/usr/bin/open", "-a", "Safari", t}}},
      {"macOS target like an option", macos_open_command, "-n", std::nullopt,
       LaunchCommand{"/usr/bin/open", {"/usr/bin/open", "./-n"}}},
      {"Linux", linux_open_command, t, std::nullopt, LaunchCommand{"xdg-open", {"xdg-open", t}}},
      {"Linux: open is the desktop's opener, never openvt", linux_open_command, t, "open",
       LaunchCommand{"xdg-open", {"xdg-open", t}}},
      {"Linux with Firefox", linux_open_command, t, "Firefox",
       LaunchCommand{"firefox", {"firefox", t}}},
      {"Linux with Google Chrome", linux_open_command, t, "Google Chrome",
       LaunchCommand{"google-chrome", {"google-chrome", t}}},
      {"Linux with gio", linux_open_command, t, "gio", LaunchCommand{"gio", {"gio", "open", t}}},
      {"Linux with Safari, which is not here", linux_open_command, t, "Safari",
       LaunchCommand{"safari", {"safari", t}}},
      {"Linux target like an option", linux_open_command, "-n", std::nullopt,
       fail("a target that begins with \"-\" cannot be handed to the launcher")},
      {"Linux with an application of no table", linux_open_command, t, "Lynx",
       fail("no program for the application Lynx")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.build(c.target, c.application);
    // Stops before the branches below, which would otherwise read a value or an error that
    // `expected` does not hold.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error().message, c.expected.error().message);
    }
  }
}

TEST(LaunchCommands, CommandLinesAndStatusesReadUnambiguously) {
  // Quotes, backslashes and control characters are escaped inside each quoted argument, so three
  // arguments still read as three on one line.
  EXPECT_EQ(describe(std::vector<std::string>{"xdg-open", "a \"b\"\\c", "x\ny\t\x01"}),
            R"("xdg-open" "a \"b\"\\c" "x\ny\t\x01")");
  EXPECT_EQ(describe(ExitStatus{.code = 4}), "exit status: 4");
  // A signal takes the place of the code: this reads "signal: 15", not "exit status: 0".
  EXPECT_EQ(describe(ExitStatus{.code = 0, .signal = 15}), "signal: 15");
}

}  // namespace
}  // namespace mirel::platform
