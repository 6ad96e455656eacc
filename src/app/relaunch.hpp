// Starting the newly installed version after an update from the application menu. The new
// process must become the running instance: started while this one still owns the
// one-instance name on the session bus, it would hand over to us and end. So it is started with
// MIREL_RELAUNCH_AFTER=<our pid> and, before anything else, waits for that process to end
// (bounded), then starts as any first instance would.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace mirel::app {

inline constexpr const char* kRelaunchVariable = "MIREL_RELAUNCH_AFTER";
inline constexpr std::chrono::seconds kRelaunchWait{30};

// The program an update installs in place of `executable` (the running program's path at
// start-up) inside `install_location`; nullopt when the program does not live below it.
std::optional<std::filesystem::path> relaunch_program(const std::filesystem::path& install_location,
                                                      const std::filesystem::path& executable);

// Starts `program` so that it waits for this process to end. Any thread.
Result<void> start_relaunched(const std::filesystem::path& program);

// In a process started by start_relaunched(): waits until the process that started it has
// ended, at most `limit`, and removes the variable from the environment. Anything else in the
// variable than a process id is ignored. Call first thing in main, before any thread is started.
void wait_for_predecessor(std::chrono::milliseconds limit = kRelaunchWait);

}  // namespace mirel::app
