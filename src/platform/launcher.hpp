// The system launcher: hands an address or a path to the program that opens it for the user (a
// browser, a mail client, a telephone handler). Each backend gives its own; the argument vectors
// of the two desktops are built here so that both can be checked without either.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mirel::platform {

// One program to run, never through a shell.
struct LaunchCommand {
  std::string program;            // a path, or a name looked up in PATH
  std::vector<std::string> argv;  // argv[0] names the program as a user would

  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// How a launched program ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;
  int signal = 0;  // non-zero: killed by this signal, `code` unused

  bool success() const { return signal == 0 && code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit status: 3" or "signal: 9".
std::string describe(const ExitStatus& status);

// The argument vector in a readable and unambiguous form: each argument in double quotes, with
// `"` and `\` escaped and control characters as \n, \t or \xNN.
std::string describe(const std::vector<std::string>& argv);

class Launcher {
 public:
  virtual ~Launcher() = default;

  // any thread. The command that opens `target`, in the named application when one is given (a
  // name of the links program table, such as "Firefox" or "Google Chrome").
  virtual Result<LaunchCommand> open_command(
      const std::string& target, const std::optional<std::string>& application) const = 0;

  // any thread but the main one: blocks until the program has exited. The program starts with
  // standard input, output and error on the null device, the default action for every signal
  // the shell changed (SIGPIPE among them), an empty signal mask and no descriptor of the shell's
  // but those three. Fails with the operating system's text when it cannot be started.
  virtual Result<ExitStatus> run(const LaunchCommand& command) const = 0;
};

// macOS: /usr/bin/open TARGET, or /usr/bin/open -a NAME TARGET; a TARGET that starts with "-"
// as "./TARGET".
Result<LaunchCommand> macos_open_command(const std::string& target,
                                         const std::optional<std::string>& application);

// Linux desktops: xdg-open TARGET, or the named program from PATH with the target. Neither
// xdg-open nor the browsers take "--" as the end of their options, so a target that begins with
// "-" is refused rather than read as an option. "open" is the desktop's opener here (Debian's
// /usr/bin/open is openvt, which must never run); "gio" opens through its "open" command.
Result<LaunchCommand> linux_open_command(const std::string& target,
                                         const std::optional<std::string>& application);

}  // namespace mirel::platform
