// The AppleScript that runs one command as an administrator on macOS (OSAKit compiles and runs
// it on the main thread; macOS then asks the user to authenticate). The command is the swap
// helper with its arguments: removing the installed bundle before moving the new one, as a shell
// one-liner would, could lose both.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mirel::update {

// One word for /bin/sh: the text in single quotes, each single quote inside written as '\''.
std::string shell_word(std::string_view text);

// The text as an AppleScript string literal: backslash and double quote escaped, line feeds and
// carriage returns written as \n and \r.
std::string applescript_string(std::string_view text);

// `do shell script "<words>" with administrator privileges`, each argument one shell word.
std::string privileged_script(std::span<const std::string> argv);

}  // namespace mirel::update
