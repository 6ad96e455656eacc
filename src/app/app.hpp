// The process's start-up sequence, the plug-in registry, run events and exit. Platform-neutral:
// the backend is handed in as a factory, so tests run the same sequence headless.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/build_context.hpp"
#include "platform/application.hpp"
#include "platform/launcher.hpp"
#include "platform/privileged.hpp"

namespace mirel::app {

using ApplicationFactory =
    std::function<Result<std::unique_ptr<platform::Application>>(const platform::AppSpec&)>;

// What start-up is built from. Production passes the backend's factory and keeps the defaults;
// tests replace pieces to observe the sequence.
struct Startup {
  ApplicationFactory make_application;
  std::function<Result<std::string>()> make_invoke_key;              // default: make_invoke_key
  std::function<Result<config::BuildContext>()> make_build_context;  // default: the compiled one
  std::function<void(config::BuildContext&)> adjust_context;   // after it is made; may be empty
  std::function<void(platform::WebViewSpec&)> adjust_webview;  // after assembly; may be empty
  std::shared_ptr<const platform::Launcher> launcher;          // the shell plug-in's; may be null
  // The self-update's privileged runner for a swap helper at the given path; may be empty.
  std::function<std::shared_ptr<platform::PrivilegedRunner>(std::filesystem::path helper)>
      make_privileged_runner;
  std::string update_test_ca_file;  // tests only: the CA that signed a local update server
  std::string platform_name = "linux";
  // Sees each start-up step's name as it begins, and each run event after the plug-ins did.
  std::function<void(std::string_view)> on_step;
  std::function<void(const platform::RunEvent&, platform::Application&)> on_run_event;
  // Sees the application once it is made, before its loop runs; may be empty.
  std::function<void(platform::Application&)> on_application;
  // Tests only: the save dialog of downloads (empty: the window's own), and one line for each
  // decision on a page's download (see Downloads) or drop ("navigation refused URL").
  std::function<void(const std::string& window, std::string name,
                     std::function<void(std::optional<std::string>)> done)>
      save_dialog;
  std::function<void(const std::string&)> on_page_decision;
};

// Runs the whole life of the process on the calling (main) thread and returns the exit status.
// Fatal failures write one line to standard error and abort.
int run(Startup startup);

// Applies the test-only environment overrides to `startup`. Only builds made with MIREL_TEST_HOOKS
// honour them; elsewhere this does nothing, so the shipped shell reads no such variable:
//   MIREL_TEST_WINDOW_URL  address every configured window loads instead of its own
//   MIREL_TEST_NO_CREATE   "1": clear every window's `create` flag
//   MIREL_TEST_EVENT_LOG   file that receives one line per run event and first page load
//   MIREL_TEST_ACTION      "quit" or "close" after the first page load, "exit" after ready,
//                          "close-at:PREFIX" after a load of an address that begins with PREFIX
//   MIREL_SCREENSHOT       PNG written after the first page load; then the shell exits with 0
//   MIREL_TEST_INVOKE_KEY  a 20-character Z85 key used instead of a fresh one (else start-up stops)
//   MIREL_TEST_IPC_SCHEME  "fail": every "ipc" scheme request fails at the transport
//   MIREL_TEST_LAUNCHER    program run in place of the launcher's own, with the same arguments
//   MIREL_TEST_PAGE_SCRIPT script run at document start in every page, after the shell's own
//   MIREL_TEST_PROBE       script expression evaluated after each finished load; its value is
//                          logged as "probe {value}"
//   MIREL_TEST_UPDATER_ENDPOINT  the only endpoint of the updater's settings
//   MIREL_TEST_UPDATER_PUBKEY    the updater's public key (base64 of the key file)
//   MIREL_TEST_CA_FILE     a CA the updater trusts besides the system's (a local HTTPS server)
//   MIREL_TEST_MENU_LOG    "1": each menu bar and context menu put on screen is logged as
//                          "menubar {window} {what it shows}" or "popup {window} {...}"
//   MIREL_TEST_SAVE_DIALOG answers of the downloads' save dialog in turn ("cancel", "path:/x",
//                          "hold"; separated by commas, the last one repeats); each download
//                          decision is logged ("save-dialog NAME", "download saved PATH", ...),
//                          as is each navigation refused after a drop ("navigation refused URL")
void apply_test_hooks(Startup& startup);

// One line on standard error, then abort(): no exit notification, no retry, no dialog.
[[noreturn]] void fatal(std::string_view line);

}  // namespace mirel::app
