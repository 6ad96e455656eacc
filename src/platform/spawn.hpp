// Starting a child program: the one routine for every program the shell runs (the link
// launcher's opener, the privileged runner's pkexec, touch). No shell reads the arguments, and
// the child inherits nothing of the shell's state: no descriptor but its three standard streams,
// the default action for every signal (SIGPIPE, which the shell ignores, among them) and an empty
// signal mask.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "platform/launcher.hpp"

namespace mirel::platform {

enum class ChildOutput {
  Discard,  // standard output on the null device
  Capture,  // standard output read into ChildRun::output
};

struct ChildRun {
  ExitStatus status;
  std::string output;  // with ChildOutput::Capture: what the program wrote, at most 1 MiB of it
};

// Runs `command` (its program looked up in PATH unless it holds a slash) with standard input and
// error on the null device, and waits for it to exit. Fails with the operating system's text
// when it cannot be started, and with "Invalid argument" for an empty argument vector or a NUL
// inside an argument (C would cut it there). A stop asked for while it runs sends the child
// SIGTERM once and then waits for it; a child the caller may not signal (a program that became
// root) is waited for. Any thread; blocks.
Result<ChildRun> run_child(const LaunchCommand& command, ChildOutput output = ChildOutput::Discard,
                           StopToken stop = {});

// Starts `command` as run_child() does, with `extra_environment` ("NAME=value" entries, replacing
// the process's own of those names), and does not wait: the child outlives the caller. Answers
// its process id. Any thread.
Result<int> start_child(const LaunchCommand& command,
                        const std::vector<std::string>& extra_environment);

// Sets an environment variable for this process and the engine's processes it starts, and keeps
// it out of every program started through run_child() and start_child(). For switches meant for
// the shell's own engine only (a desktop program the user opens from a link must not inherit
// them). Call before the shell starts threads of its own (GTK too): changing the environment while
// another thread reads it is undefined.
void set_engine_variable(const std::string& name, const std::string& value);

// The system's launcher: the opener commands of the platform it is built for (xdg-open, or
// /usr/bin/open on macOS), run by run_child. any thread
std::shared_ptr<const Launcher> make_system_launcher();

}  // namespace mirel::platform
