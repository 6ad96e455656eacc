// The AppleScript that runs one command as an administrator on macOS (macOS then asks the user
// to authenticate). The command is the swap helper with its arguments: removing the installed
// bundle before moving the new one, as a shell one-liner would, could lose both. It runs in
// /usr/bin/osascript, a child process started from the installer's thread: NSAppleScript is
// for the main thread only, and the main thread must go on serving the window for the whole
// prompt and copy.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/launcher.hpp"
#include "platform/privileged.hpp"

namespace mirel::update {

// One word for /bin/sh: the text in single quotes, each single quote inside written as '\''.
std::string shell_word(std::string_view text);

// The text as an AppleScript string literal: backslash and double quote escaped, line feeds and
// carriage returns written as \n and \r.
std::string applescript_string(std::string_view text);

// `do shell script "<words>" with administrator privileges`, each argument one shell word.
std::string privileged_script(std::span<const std::string> argv);

// osascript running privileged_script(argv) so that it reports how it ended on standard output,
// "done" or "error <number>", rather than as a failed exit (which would not tell a cancelled
// prompt from a failed swap). nullopt when an argument is not valid UTF-8: AppleScript's text is
// Unicode, and such a path would not reach the helper as the bytes it is here.
std::optional<platform::LaunchCommand> osascript_command(std::span<const std::string> argv);

// How that run ended: Done only for a clean exit that printed "done"; Cancelled for AppleScript's
// userCanceledErr (-128); anything else Failed.
platform::PrivilegedOutcome osascript_outcome(const platform::ExitStatus& status,
                                              std::string_view output);

}  // namespace mirel::update
