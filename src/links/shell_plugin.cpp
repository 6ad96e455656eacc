/*
 * Turns the plug-in's settings into an open scope and answers the open command. A call is checked
 * on the calling thread, then moved to a detached thread that runs the launcher and resolves or
 * rejects it. The gate, shared with those threads, is closed on exit and decides whether a late
 * answer is still given. initialize has to come before handle, which reads the scope without a
 * lock.
 */
#include "links/shell_plugin.hpp"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "links/scripts.hpp"

namespace mirel::links {

Result<OpenScope> parse_open_scope(const nlohmann::json* settings) {
  const nlohmann::json* open = nullptr;
  if (settings && !settings->is_null()) {
    if (!settings->is_object()) {
      return fail(std::string("invalid type: ") + settings->type_name() +
                  ", expected the shell plug-in's settings object");
    }
    if (auto it = settings->find("open"); it != settings->end()) open = &*it;
  }
  std::string source;
  if (!open || open->is_null() || (open->is_boolean() && open->get<bool>())) {
    source = kDefaultOpenPattern;
  } else if (open->is_boolean()) {
    // False leaves the pattern empty, and prepare_open then refuses each call.
    return OpenScope{};
  } else if (open->is_string()) {
    source = "^" + open->get<std::string>() + "$";
  } else {
    return fail(std::string("invalid type: ") + open->type_name() +
                ", expected a boolean or a string for key `open`");
  }
  auto regex = Regex::compile(source);
  if (!regex) return fail("invalid regex " + source + ": " + regex.error().message);
  return OpenScope{std::move(*regex)};
}

struct ShellPlugin::Gate {
  std::mutex mutex;
  bool open = true;
};

ShellPlugin::ShellPlugin(std::shared_ptr<const platform::Launcher> launcher)
    : launcher_(std::move(launcher)), gate_(std::make_shared<Gate>()) {}

Result<void> ShellPlugin::initialize(const nlohmann::json* settings) {
  auto scope = parse_open_scope(settings);
  if (!scope) return std::unexpected(scope.error());
  scope_ = std::move(*scope);
  return {};
}

std::optional<platform::UserScript> ShellPlugin::page_script() const {
  return platform::UserScript{.source = std::string(js::link_click)};
}

void ShellPlugin::on_run_event(const bridge::RunEvent& event) {
  if (event.kind != bridge::RunEventKind::Exiting) return;
  // After this the application and its web views go; a launcher that ends later answers no one.
  std::lock_guard lock(gate_->mutex);
  gate_->open = false;
}

bool ShellPlugin::handle(bridge::Invocation& call) {
  if (call.command() != "open") return false;
  // Comes first because prepare_open takes the launcher by reference. A rejected call still
  // returns true, since it has been dealt with.
  if (!launcher_) {
    call.reject("no system launcher");
    return true;
  }
  auto command = prepare_open(call, scope_, *launcher_);
  if (!command) {
    call.reject(command.error().message);
    return true;
  }
  // Shared so that the catch block can still answer when the thread does not start.
  auto owned = std::make_shared<bridge::Invocation>(std::move(call));
  try {
    // Captures no this: the detached thread may outlive the plug-in, so it holds its own launcher
    // and gate.
    std::thread([owned, command = std::move(*command), launcher = launcher_, gate = gate_] {
      const auto outcome = launcher->run(command);
      // Held while answering, so that on_run_event cannot close the gate between the test and the
      // answer.
      std::lock_guard lock(gate->mutex);
      if (!gate->open) return;
      if (!outcome) {
        owned->reject(outcome.error().message);
      } else if (!outcome->success()) {
        owned->reject(launcher_error(command, *outcome));
      } else {
        owned->resolve(nullptr);
      }
    }).detach();
  } catch (const std::system_error& e) {
    owned->reject(e.code().message());
  }
  return true;
}

}  // namespace mirel::links
