// The GTK 3 + WebKitGTK 4.1 backend of the platform layer: the only folder that includes GTK,
// GLib or WebKit headers. This header is the only one the rest of the program sees.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.hpp"
#include "platform/application.hpp"
#include "platform/privileged.hpp"
#include "platform/launcher.hpp"

namespace mirel::platform::gtk {

// Opens the display and prepares the application; fails when GTK cannot start (no display).
// Call on the thread that will run the loop; that thread becomes the main thread.
Result<std::unique_ptr<Application>> make_application(const AppSpec& spec);

// The privileged runner of the self-update: pkexec running `helper` (the absolute path of
// mirel-swap-helper, installed beside the executable). Builds with MIREL_TEST_HOOKS honour
// MIREL_TEST_PRIVILEGED ("cancel" or "direct", see privileged_runner.cpp). Any thread.
std::unique_ptr<PrivilegedRunner> make_privileged_runner(std::filesystem::path helper);

}  // namespace mirel::platform::gtk
