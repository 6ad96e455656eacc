// Running one step of an installation on the main thread and waiting for its outcome, for a
// privileged runner that must talk to the user from there (macOS: the AppleScript that asks for
// administrator authentication is compiled and executed by OSAKit on the main thread).
#pragma once

#include <functional>
#include <optional>

#include "update/check.hpp"

namespace mirel::update {

// Hands `task` to `runner` and blocks until the main thread has run it, over a one-shot channel.
// nullopt when there is no runner or the runner dropped the task without running it (the event
// loop no longer accepts tasks): the channel closes without an outcome. Any thread but the main
// thread, which would wait on itself.
std::optional<bool> call_on_main_thread(const MainThreadRunner& runner, std::function<bool()> task);

}  // namespace mirel::update
