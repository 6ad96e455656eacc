#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "base/invoke_key.hpp"
#include "base/z85.hpp"

namespace mirel::app {

#ifndef MIREL_TEST_HOOKS
void apply_test_hooks(Startup&) {}
#else
namespace {

// An unset variable and an empty one both give "", so the callers treat an empty value as no
// override.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

const char* event_name(platform::RunEventKind kind) {
  switch (kind) {
    case platform::RunEventKind::Ready:
      return "ready";
    case platform::RunEventKind::Reopen:
      return "reopen";
    case platform::RunEventKind::ExitRequested:
      return "exit-requested";
    case platform::RunEventKind::Exiting:
      return "exiting";
  }
  return "?";
}

// Runs a stand-in program in place of the real launcher's, with the real argument vector (its
// argv[0] still names the real program), so that a test can see exactly what would run.
class StandInLauncher final : public platform::Launcher {
 public:
  StandInLauncher(std::shared_ptr<const platform::Launcher> real, std::string program)
      : real_(std::move(real)), program_(std::move(program)) {}

  Result<platform::LaunchCommand> open_command(
      const std::string& target, const std::optional<std::string>& application) const override {
    auto command = real_->open_command(target, application);
    // Only the program changes; an error from the real launcher is returned as it is.
    if (command) command->program = program_;
    return command;
  }
  Result<platform::ExitStatus> run(const platform::LaunchCommand& command) const override {
    return real_->run(command);
  }

 private:
  std::shared_ptr<const platform::Launcher> real_;
  std::string program_;
};

// MIREL_TEST_SAVE_DIALOG: the answers of the downloads' save dialog in turn, separated by
// commas, the last one kept for every later dialog: "cancel", "path:/x" (the user chose /x and
// confirmed its replacement), "hold" (the dialog stays open until the shell exits).
class SaveDialogStandIn {
 public:
  explicit SaveDialogStandIn(const std::string& answers) {
    for (std::size_t at = 0; at <= answers.size();) {
      const auto comma = std::min(answers.find(',', at), answers.size());
      answers_.push_back(answers.substr(at, comma - at));
      at = comma + 1;
    }
  }
  void show(std::function<void(std::optional<std::string>)> done) {
    const std::string answer = answers_[std::min(next_, answers_.size() - 1)];
    ++next_;
    if (answer == "hold") {
      held_.push_back(std::move(done));
    } else if (answer.starts_with("path:")) {
      done(answer.substr(5));
    } else {
      done(std::nullopt);
    }
  }
  void release() {
    for (auto& done : std::exchange(held_, {})) done(std::nullopt);
  }

 private:
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
  std::vector<std::function<void(std::optional<std::string>)> > held_;
};

struct Hooks {
  std::shared_ptr<SaveDialogStandIn> save_dialog;
  std::string log_path;
  std::string action;
  std::string screenshot;
  std::string probe;
  platform::Application* app = nullptr;
  bool loaded = false;

  void log(const std::string& line) const {
    if (log_path.empty()) return;
    // The file is opened in append mode and closed again for each line, so a test can read the log
    // while the shell runs and lines from earlier runs are kept.
    if (FILE* f = std::fopen(log_path.c_str(), "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }

  void run_probe(const std::string& label) {
    platform::WebView* view = app ? app->find_webview(label) : nullptr;
    if (probe.empty() || !view) return;
    // A failed evaluation is logged too, as "probe error" followed by the message.
    view->evaluate_script_for_text(probe, [this](Result<std::string> value) {
      log("probe " + (value ? *value : "error " + value.error().message));
    });
  }

  // MIREL_TEST_ACTION=close-at:PREFIX: closes the window, as its close button does, once it has
  // loaded a page whose address begins with PREFIX (a page that a first one navigated to).
  void close_at(const std::string& label) {
    constexpr std::string_view kCloseAt = "close-at:";
    if (!action.starts_with(kCloseAt) || !app) return;
    platform::WebView* view = app->find_webview(label);
    platform::Window* window = app->find_window(label);
    if (view && window && view->url().starts_with(action.substr(kCloseAt.size()))) window->close();
  }

  void first_load(const std::string& label) {
    log("loaded " + label);
    // A screenshot takes precedence over "quit" and "close": the function returns here, and the
    // exit comes from the callback once the save has finished, with status 1 if it failed.
    if (!screenshot.empty()) {
      platform::Window* window = app->find_window(label);
      if (!window) return;
      window->save_screenshot(screenshot, [this](Result<void> saved) {
        if (!saved) std::fprintf(stderr, "screenshot failed: %s\n", saved.error().message.c_str());
        app->exit(saved ? 0 : 1);
      });
      return;
    }
    if (action == "quit") {
      app->exit(0);  // what the Quit item does
    } else if (action == "close") {
      if (platform::Window* window = app->find_window(label)) window->close();
    }
  }
};

// MIREL_TEST_INVOKE_KEY: a fixed key, so that tests driving the shell from outside can speak
// the raw protocol. It must look like a real one.
Result<std::string> fixed_invoke_key(const std::string& key) {
  // The length alone is not enough: 20 characters with a space among them fail to decode. The
  // error goes back to run(), which prints it and aborts.
  if (key.size() != kInvokeKeyLength || !z85::decode(key)) {
    return fail("MIREL_TEST_INVOKE_KEY must be 20 characters of Z85, as the shell's own keys are");
  }
  return key;
}

}  // namespace

void apply_test_hooks(Startup& startup) {
  if (const char* key = std::getenv("MIREL_TEST_INVOKE_KEY")) {
    startup.make_invoke_key = [key = std::string(key)] { return fixed_invoke_key(key); };
  }
  // MIREL_TEST_IPC_SCHEME=fail: every request on the "ipc" scheme fails at the transport (its
  // responder is dropped unanswered), so pages switch to the message handler.
  const bool ipc_scheme_fails = env("MIREL_TEST_IPC_SCHEME") == "fail";
  auto hooks = std::make_shared<Hooks>();
  hooks->log_path = env("MIREL_TEST_EVENT_LOG");
  hooks->action = env("MIREL_TEST_ACTION");
  hooks->screenshot = env("MIREL_SCREENSHOT");
  hooks->probe = env("MIREL_TEST_PROBE");
  const std::string page_script = env("MIREL_TEST_PAGE_SCRIPT");
  if (const std::string stand_in = env("MIREL_TEST_LAUNCHER");
      !stand_in.empty() && startup.launcher) {
    startup.launcher = std::make_shared<StandInLauncher>(startup.launcher, stand_in);
  }
  // MIREL_TEST_GL_RENDERER=NAME: the GL probe's answer is a render node whose renderer is NAME,
  // as on a machine with that GPU.
  if (const std::string renderer = env("MIREL_TEST_GL_RENDERER");
      !renderer.empty() && startup.make_application) {
    startup.make_application = [real = startup.make_application,
                                renderer](const platform::AppSpec& spec) {
      platform::AppSpec probed = spec;
      probed.gl = platform::GlFacts{.render_node = true, .renderer = renderer};
      return real(probed);
    };
  }
  const std::string url = env("MIREL_TEST_WINDOW_URL");
  const bool no_create = env("MIREL_TEST_NO_CREATE") == "1";

  const std::string endpoint = env("MIREL_TEST_UPDATER_ENDPOINT");
  const std::string pubkey = env("MIREL_TEST_UPDATER_PUBKEY");
  startup.update_test_ca_file = env("MIREL_TEST_CA_FILE");

  startup.adjust_context = [url, no_create, endpoint, pubkey](config::BuildContext& build) {
    for (auto& window : build.config.app.windows) {
      if (!url.empty()) window.url = url;
      if (no_create) window.create = false;
    }
    if (!endpoint.empty() || !pubkey.empty()) {
      auto& block = build.config.plugins["updater"];
      if (!block.is_object()) block = nlohmann::json::object();
      if (!endpoint.empty()) block["endpoints"] = nlohmann::json::array({endpoint});
      if (!pubkey.empty()) block["pubkey"] = pubkey;
    }
  };
  startup.adjust_webview = [hooks, ipc_scheme_fails, page_script](platform::WebViewSpec& spec) {
    hooks->log("window " + spec.label);
    if (ipc_scheme_fails) {
      for (auto& [scheme, handler] : spec.schemes) {
        if (scheme == "ipc") handler = [](platform::SchemeRequest, platform::SchemeResponder) {};
      }
    }
    if (!page_script.empty()) spec.scripts.push_back(platform::UserScript{.source = page_script});
    const std::string label = spec.label;
    spec.on_web_process_ended = [hooks, label, decide = std::move(spec.on_web_process_ended)] {
      const bool reload = decide && decide();
      hooks->log("web-process-ended " + label + (reload ? " reload" : " blank"));
      return reload;
    };
    spec.on_load_finished = [hooks, label] {
      hooks->run_probe(label);
      hooks->close_at(label);
      if (hooks->loaded) return;
      hooks->loaded = true;
      hooks->first_load(label);
    };
  };
  if (env("MIREL_TEST_MENU_LOG") == "1") {
    startup.on_application = [hooks](platform::Application& app) {
      app.observe_menus(
          [hooks](std::string_view what, std::string_view window, const std::string& shown) {
            hooks->log(std::string(what) + " " + std::string(window) + " " + shown);
          });
    };
  }
  startup.on_page_decision = [hooks](const std::string& line) { hooks->log(line); };
  if (const std::string answers = env("MIREL_TEST_SAVE_DIALOG"); !answers.empty()) {
    hooks->save_dialog = std::make_shared<SaveDialogStandIn>(answers);
    startup.save_dialog = [hooks](const std::string&, std::string,
                                  std::function<void(std::optional<std::string>)> done) {
      hooks->save_dialog->show(std::move(done));
    };
  }
  startup.on_run_event = [hooks](const platform::RunEvent& event, platform::Application& app) {
    if (event.kind == platform::RunEventKind::Exiting && hooks->save_dialog) {
      hooks->save_dialog->release();
    }
    hooks->app = &app;
    const bool shown = event.kind == platform::RunEventKind::Reopen && event.has_visible_windows;
    hooks->log(std::string(event_name(event.kind)) + (shown ? " visible" : ""));
    if (event.kind == platform::RunEventKind::Ready && hooks->action == "exit") app.exit(0);
  };
}
#endif

}  // namespace mirel::app
