/*
 * Brings the application up, runs its main loop and, when an update asked for it, starts the new
 * version on the way out. Three plug-ins are registered before the build context exists and are
 * then initialised from its configuration blocks; the command families follow once there is an
 * application to answer about. Windows wait until the loop reports Ready. A start-up step that
 * cannot do its work writes its message to standard error and aborts, so the steps after it rely
 * on its result without checking again.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/context.hpp"
#include "app/downloads.hpp"
#include "app/drops.hpp"
#include "app/relaunch.hpp"
#include "app/webview_setup.hpp"
#include "app/window_events.hpp"
#include "base/invoke_key.hpp"
#include "commands/families.hpp"
#include "commands/menu/plugin.hpp"
#include "links/shell_plugin.hpp"
#include "update/check.hpp"
#include "update/install_slot.hpp"
#include "update/native_flow.hpp"
#include "update/swap_helper_rules.hpp"
#include "update/updater_plugin.hpp"
#include "update/work_folders.hpp"
#include "window/mapping.hpp"
#include "window/menu.hpp"

namespace mirel::app {

// Does not return: abort ends the process without running destructors or exit handlers. Callers
// therefore use a result right after the check that would have led here.
void fatal(std::string_view line) {
  std::string text(line);
  text += '\n';
  // write(2) directly: stderr may be a closed pipe, and nothing may be buffered at abort.
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, text.data(), text.size());
  std::abort();
}

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "generated bridge context creation";

// What the two threads share. `make` is borrowed from the caller, and `result` stays empty until
// the new thread fills it. No lock is needed, because the caller reads it only after the join.
struct ContextJob {
  std::function<Result<config::BuildContext>()>* make;
  std::optional<Result<config::BuildContext>> result;
};

void* make_context_on_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // Linux keeps 15 bytes of a thread's name; the rest of the name is cut. Darwin names only the
  // calling thread, which this is.
  std::string os_name = std::string(kContextThreadName).substr(0, 15);
#if defined(__APPLE__)
  pthread_setname_np(os_name.c_str());
#else
  // The name set is "generated bridg". Linux refuses a longer one outright instead of shortening
  // it, so without the cut the thread would keep its inherited name.
  pthread_setname_np(pthread_self(), os_name.c_str());
#endif
  job->result.emplace((*job->make)());
  return nullptr;
}

// Step 5: the build context is made on its own thread with an 8 MiB stack, joined at once.
config::BuildContext make_context(std::function<Result<config::BuildContext>()>& make) {
  // The job can live on this stack because the thread is joined before the function returns.
  ContextJob job{&make, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  // Evaluated left to right, so the thread is created only with attributes that have accepted the
  // stack size.
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, make_context_on_thread, &job) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  // Two layers: the optional says whether the thread left a result at all, the Result inside it
  // whether the context could be made. The return below unwraps both.
  if (!job.result || !*job.result) {
    fatal(job.result ? job.result->error().message : "build context creation failed");
  }
  return std::move(**job.result);
}

// Translates the platform's event into the one plug-ins receive. has_visible_windows is carried
// over for Reopen only; for the other kinds it keeps its default.
bridge::RunEvent to_bridge(const platform::RunEvent& event) {
  bridge::RunEvent out{.kind = bridge::RunEventKind::Ready};
  switch (event.kind) {
    case platform::RunEventKind::Ready:
      out.kind = bridge::RunEventKind::Ready;
      break;
    case platform::RunEventKind::Reopen:
      out.kind = bridge::RunEventKind::Reopen;
      out.has_visible_windows = event.has_visible_windows;
      break;
    case platform::RunEventKind::ExitRequested:
      out.kind = bridge::RunEventKind::ExitRequested;
      break;
    case platform::RunEventKind::Exiting:
      out.kind = bridge::RunEventKind::Exiting;
      break;
  }
  return out;
}

// Step 8: configured windows with `create` set, in configuration order.
void create_windows(AppContext& app, Downloads& downloads,
                    const std::function<void(const std::string&)>& note,
                    const std::function<void(platform::WebViewSpec&)>& adjust_webview) {
  for (const auto& window : app.build.config.app.windows) {
    if (!window.create) continue;
    auto specs = window::make_specs(window, app.build.config.identity.identifier);
    if (!specs) fatal("Failed to setup app: " + specs.error().message);
    assemble_webview(app, specs->webview);
    wire_window_events(app, specs->window, specs->webview);
    // Wraps the drag and navigation handlers that are on the spec by now. Assigning either handler
    // after this call, without chaining the old one, would remove the guard.
    guard_drops(specs->webview, note);
    downloads.wire(specs->webview);
    // Runs last, so the caller sees the spec with the handlers above in place and can wrap them.
    if (adjust_webview) adjust_webview(specs->webview);
    // Copied out first: the specs are moved into create_window, and the labels are needed again to
    // announce the window.
    const std::string window_label = specs->window.label;
    const std::string webview_label = specs->webview.label;
    auto created = app.platform.create_window(std::move(specs->window), std::move(specs->webview));
    if (!created) fatal("Failed to setup app: " + created.error().message);
    announce_window(app, window_label, webview_label);
  }
}

// The updater's view of the running application. The install location is decided here, once:
// after an update the running executable's path names the removed work folder. The swap helper
// is installed in that folder.
update::UpdaterRuntime updater_runtime(const Startup& startup, const std::string& identifier,
                                       const std::string& version,
                                       platform::Application& platform) {
  // The task function refers to the application, so the runtime must not be used once that is
  // gone.
  update::UpdaterRuntime runtime{
      .identifier = identifier,
      .current_version = version,
      .run_on_main_thread =
          [&platform](std::function<void()> task) { platform.post(std::move(task)); },
      .install_location = update::running_install_location(),
      .test_ca_file = startup.update_test_ca_file};
  // Work folders beside the application that an installation killed on the way left behind.
  if (runtime.install_location) {
    (void)update::remove_abandoned_work_folders_beside(*runtime.install_location);
  }
  // The helper's path is derived from the install location, so without a location there is no
  // privileged runner, even if the caller supplied a maker for one.
  if (startup.make_privileged_runner && runtime.install_location) {
    runtime.privileged = startup.make_privileged_runner(
        update::swap_helper_path(*runtime.install_location, update::kHostRules));
  }
  return runtime;
}

// The update driven from the application menu runs on exactly what the page's commands use:
// the plug-in's settings, this build's values, its privileged runner and install slot.
update::NativeFlowSetup native_flow_setup(const update::UpdaterPlugin& updater,
                                          const update::UpdaterRuntime& runtime,
                                          const std::string& product_name,
                                          platform::Application& platform, bool& relaunch) {
  // The plug-in's settings are asked for here, once, so this is called after the plug-ins were
  // given their configuration blocks.
  return {.context = {.settings = updater.settings(),
                      .identifier = runtime.identifier,
                      .current_version = runtime.current_version,
                      .install_location = runtime.install_location,
                      .run_on_main_thread = runtime.run_on_main_thread,
                      .test_ca_file = runtime.test_ca_file},
          .privileged = runtime.privileged,
          .slot = runtime.install_slot,
          .product_name = product_name,
          .post = [&platform](std::function<void()> task) { platform.post(std::move(task)); },
          .dialogs = [&platform] { return platform.update_dialogs(); },
          .relaunch =
              [&platform, &relaunch] {
                // Only leaves a note for run(), which starts the new version after the loop has
                // returned. The flag is a local of run(), so this must not be called after run()
                // has ended.
                relaunch = true;
                platform.exit(0);
              }};
}

// The set-up hook: this build has none.
void setup_hook(AppContext&) {}

}  // namespace

int run(Startup startup) {
  auto step = [&](std::string_view name) {
    if (startup.on_step) startup.on_step(name);
  };
  // Only makers the caller left empty are filled in; one set beforehand, such as a fixed key for
  // tests, is kept.
  if (!startup.make_invoke_key) startup.make_invoke_key = mirel::make_invoke_key;
  if (!startup.make_build_context) startup.make_build_context = config::make_build_context;

  step("invoke key");
  auto key = startup.make_invoke_key();
  if (!key) fatal(key.error().message);

  step("page scripts");
  auto bridge = prepare_bridge(std::move(*key), startup.platform_name);
  if (!bridge) fatal("error while running " MIREL_PRODUCT_NAME ": " + bridge.error().message);

  PluginRegistry plugins;
  step("register shell");
  if (auto added = plugins.add(std::make_unique<links::ShellPlugin>(startup.launcher)); !added) {
    fatal(added.error().message);
  }
  step("register updater");
  auto updater_plugin = std::make_unique<update::UpdaterPlugin>();
  // Taken before ownership moves to the registry. It stays valid afterwards because the registry
  // keeps its plug-ins as long as it lives.
  update::UpdaterPlugin& updater = *updater_plugin;
  if (auto added = plugins.add(std::move(updater_plugin)); !added) {
    fatal(added.error().message);
  }

  auto menu_plugin = std::make_unique<commands::menu::MenuPlugin>();
  commands::menu::MenuPlugin* menus = menu_plugin.get();
  if (auto added = plugins.add(std::move(menu_plugin)); !added) fatal(added.error().message);

  step("build context");
  config::BuildContext build = make_context(startup.make_build_context);
  // Must come before anything reads the context: changes made here reach the plug-ins' blocks, the
  // application's spec and the windows.
  if (startup.adjust_context) startup.adjust_context(build);

  step("build application");
  // The registry holds the shell, updater and menu plug-ins at this point. The command families
  // join further down and do not pass through this loop.
  for (bridge::Plugin* plugin : plugins.all()) {
    const auto& blocks = build.config.plugins;
    auto block = blocks.find(std::string(plugin->name()));
    // A plug-in without a configuration block gets null, and its own answer decides whether the
    // start goes on.
    auto initialized = plugin->initialize(block == blocks.end() ? nullptr : &block->second);
    if (!initialized)
      fatal("error while running " MIREL_PRODUCT_NAME ": " + initialized.error().message);
  }
  const auto& identity = build.config.identity;
  platform::AppSpec app_spec{.identifier = identity.identifier, .name = identity.product_name};
  if (build.default_icon) {
    app_spec.icon_rgba = *build.default_icon;
    app_spec.icon_side = static_cast<int>(config::kIconSide);
  }
  auto made = startup.make_application(app_spec);
  if (!made) fatal("error while running " MIREL_PRODUCT_NAME ": " + made.error().message);
  // Borrowed from `made`, which stays in scope until run() returns.
  platform::Application& platform = **made;
  // The built-in command families need the application they answer about.
  for (auto& family : commands::core_families(platform, identity)) {
    if (auto added = plugins.add(std::move(family)); !added) fatal(added.error().message);
  }
  update::UpdaterRuntime runtime =
      updater_runtime(startup, identity.identifier, identity.version, platform);
  // Set before the menu's flow copies it and before the runtime is moved into the plug-in, so that
  // both work on the same slot.
  runtime.install_slot = std::make_shared<update::InstallSlot>();
  const update::UpdateCheckMode check_mode =
      startup.update_check.value_or(update::build_update_check_mode());
  bool relaunch = false;
  std::shared_ptr<update::NativeUpdateFlow> native_update;
  std::function<void()> check_for_updates;
  // In Page mode no native flow is made and the menu receives an empty function. Every other mode
  // gets a flow, and Auto also starts its automatic checks on Ready.
  if (check_mode != update::UpdateCheckMode::Page) {
    native_update = update::NativeUpdateFlow::make(
        native_flow_setup(updater, runtime, identity.product_name, platform, relaunch));
    // The menu keeps this function and may outlast the flow. The weak pointer does not prolong the
    // flow's life, and choosing the item after it is gone does nothing.
    check_for_updates = [weak = std::weak_ptr(native_update)] {
      if (auto flow = weak.lock()) flow->check(true);
    };
  }
  // Where the new version will be, decided before any update can remove this program's folder.
  std::optional<std::filesystem::path> relaunched;
  // `relaunched` stays empty when either path is unknown or the program lies outside the install
  // location; the relaunch at the end then reports this and starts nothing.
  if (auto executable = update::running_executable_path(); executable && runtime.install_location) {
    relaunched = relaunch_program(*runtime.install_location, *executable);
  }
  platform.set_menu(window::default_menu(
      identity.product_name, {.name = identity.product_name, .version = identity.version},
      window::kHostMenuPlatform, std::move(check_for_updates)));
  // The runtime is moved away here, so the flow's set-up and the relaunch path, which read it,
  // have to come first.
  updater.attach(std::move(runtime));
  menus->attach(platform, identity.product_name,
                {.name = identity.product_name, .version = identity.version});
  if (startup.on_application) startup.on_application(platform);
  WorkerPool workers;
  AppContext app{build, plugins, platform, workers, std::move(*bridge)};
  Downloads downloads(platform, startup.save_dialog, startup.on_page_decision);

  step("run loop");
  const int code = platform.run([&](platform::RunEvent& event) {
    const bool ready = event.kind == platform::RunEventKind::Ready;
    if (ready) {
      step("create windows");
      // The configured windows are created before the plug-ins hear Ready, so a plug-in handling
      // that event can already find them.
      create_windows(app, downloads, startup.on_page_decision, startup.adjust_webview);
      step("setup hook");
      setup_hook(app);
      step("ready to plugins");
    }
    const bridge::RunEvent delivered = to_bridge(event);
    for (bridge::Plugin* plugin : plugins.all()) plugin->on_run_event(delivered);
    if (native_update) {
      if (ready && check_mode == update::UpdateCheckMode::Auto) {
        native_update->start_automatic(startup.first_update_check, startup.update_check_interval);
      }
      // Stopped while the loop is still delivering events; the flow itself is released only after
      // the loop has returned.
      if (event.kind == platform::RunEventKind::Exiting) native_update->stop();
    }
    // The caller's observer comes last, so if it exits on Ready, the windows and plug-ins have
    // already had their turn.
    if (startup.on_run_event) startup.on_run_event(event, platform);
  });
  native_update.reset();
  if (relaunch) {
    // The loop has ended and Exiting was delivered, as on Quit. The new version waits for this
    // process to end before it claims the one-instance name; if it cannot be started the update
    // stays installed and runs at the next start.
    auto started = relaunched ? start_relaunched(*relaunched)
                              : Result<void>(fail("the installed program was not found"));
    // A failed relaunch is only reported; the exit code stays the one the loop returned.
    if (!started) {
      const std::string line =
          "The update is installed, but the new version could not be "
          "started (" +
          started.error().message + "); it runs the next time the program starts.\n";
      [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, line.data(), line.size());
    }
  }
  return code;
}

}  // namespace mirel::app
