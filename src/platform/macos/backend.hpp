// The macOS backend of the platform layer (AppKit + WebKit): the only folder that includes
// Apple's headers. This header is the only one the rest of the program sees; it is plain C++.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/application.hpp"
#include "platform/launcher.hpp"
#include "platform/privileged.hpp"

namespace mirel::platform::macos {

// Prepares the shared NSApplication; the calling thread must be the process's main thread
// (AppKit's rule), which becomes the program's main thread.
Result<std::unique_ptr<Application>> make_application(const AppSpec& spec);

// Runs an AppleScript text (the privileged install's, built by the updater) with NSAppleScript.
// Done when it ran, Cancelled when the user dismissed the authentication dialog, Failed
// otherwise. main thread only: the system shows its dialog from there.
PrivilegedOutcome run_privileged_script(const std::string& source);

}  // namespace mirel::platform::macos
