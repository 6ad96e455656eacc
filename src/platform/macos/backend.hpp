// The macOS backend of the platform layer (AppKit + WebKit): the only folder that includes
// Apple's headers. This header is the only one the rest of the program sees; it is plain C++.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/application.hpp"
#include "platform/launcher.hpp"

namespace mirel::platform::macos {

// Prepares the shared NSApplication; the calling thread must be the process's main thread
// (AppKit's rule), which becomes the program's main thread.
Result<std::unique_ptr<Application>> make_application(const AppSpec& spec);

}  // namespace mirel::platform::macos
