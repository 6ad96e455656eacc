// The page bridge: page scripts, wire protocol, dispatcher, and the interface of command plug-ins.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "platform/webview.hpp"

namespace mirel::bridge {

class Invocation;  // one admitted call on its way to a handler (defined with the dispatcher)

enum class RunEventKind { Ready, Reopen, ExitRequested, Exiting };

struct RunEvent {
  RunEventKind kind;
  bool has_visible_windows = false;  // for Reopen
};

// A named family of commands ("plugin:{name}|{command}"), registered at start-up.
class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;

  // Reads the plug-in's block of the configuration's plug-in settings; `settings` is null when
  // the configuration has no block for it. An error stops start-up.
  virtual Result<void> initialize(const nlohmann::json* settings) = 0;

  // The plug-in's page script, run in every page (the bridge wraps it in a function).
  virtual std::optional<platform::UserScript> page_script() const { return std::nullopt; }

  // Run events of the application, on the main thread.
  virtual void on_run_event(const RunEvent&) {}

  // Offered every admitted call addressed to this plug-in, on the main thread. Returns false,
  // leaving `call` untouched, when the plug-in has no such command; otherwise it owns the call
  // and answers it exactly once, from any thread.
  virtual bool handle(Invocation& call) = 0;
};

}  // namespace mirel::bridge
