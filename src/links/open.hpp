// The shell plug-in's `open` command: its arguments, the program table, the open scope check and
// the texts a page receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/invocation.hpp"
#include "links/regex.hpp"
#include "platform/launcher.hpp"

namespace mirel::links {

// No pattern: every `open` is refused.
struct OpenScope {
  std::optional<Regex> pattern;
};

// The application name that a `with` text designates, compared after lower-casing the text (as
// Unicode does: the Kelvin sign is a "k" then); nothing when the table has no such program.
std::optional<std::string_view> application_for(std::string_view with);

// "Scoped command argument at position 0 was found, but failed regex validation {validation}"
std::string scope_error(std::string_view validation);

// "Launcher {command line} failed with {status}"
std::string launcher_error(const platform::LaunchCommand& command,
                           const platform::ExitStatus& status);

// Everything `open` decides before anything runs: "path" and "with" read, the program looked up,
// the target checked against the scope and the command built. Fails with the page's text.
// any thread
Result<platform::LaunchCommand> prepare_open(const bridge::Invocation& call, const OpenScope& scope,
                                             const platform::Launcher& launcher);

}  // namespace mirel::links
