#include "update/updater_plugin.hpp"

#include <mutex>
#include <utility>

#include "base/rfc3339.hpp"
#include "bridge/hub.hpp"
#include "update/commands.hpp"
#include "update/delta_install.hpp"
#include "update/install.hpp"
#include "update/tasks.hpp"

namespace mirel::update {

struct UpdaterPlugin::Gate {
  std::mutex mutex;
  bool open = true;

  // Runs `deliver` unless the application has exited; the lock keeps the exit from overtaking it.
  template <class F>
  void pass(F&& deliver) {
    std::lock_guard lock(mutex);
    if (open) deliver();
  }
};

struct UpdaterPlugin::Tasks {
  UpdateTasks runner;
};

namespace {

using Call = std::shared_ptr<bridge::Invocation>;

Call own(bridge::Invocation& call) {
  return std::make_shared<bridge::Invocation>(std::move(call));
}

// The calling web view's resource table; null when the call was routed without the bridge's
// state (tests that route by hand).
std::shared_ptr<bridge::ResourceTable> table_of(const bridge::Invocation& call) {
  if (!call.hub()) return nullptr;
  return call.hub()->resources.webview(call.site().webview_label);
}

constexpr std::string_view kNoTable = "no resource table for the calling web view";

}  // namespace

UpdaterPlugin::UpdaterPlugin()
    : gate_(std::make_shared<Gate>()), tasks_(std::make_unique<Tasks>()) {}

// The running commands stop (a transfer ends with its error) and are waited for here; their
// answers find the gate closed when the application is gone.
UpdaterPlugin::~UpdaterPlugin() = default;

void UpdaterPlugin::on_run_event(const bridge::RunEvent& event) {
  if (event.kind != bridge::RunEventKind::Exiting) return;
  {
    std::lock_guard lock(gate_->mutex);
    gate_->open = false;
  }
  // The commands still running end here, while the bridge they talk to is still there: a
  // transfer stops at once with its error; an installation stops before its swap (its work
  // folder removed), and one that has swapped is let finish. Nothing they do waits without end:
  // files of the installed folder are opened without blocking.
  tasks_ = std::make_unique<Tasks>();
}

bool UpdaterPlugin::handle(bridge::Invocation& call) {
  const std::string& command = call.command();
  if (command == "check") {
    check(call);
  } else if (command == "download") {
    download(call, false);
  } else if (command == "download_and_install") {
    download(call, true);
  } else if (command == "install") {
    install(call);
  } else {
    return false;
  }
  return true;
}

void UpdaterPlugin::check(bridge::Invocation& call) {
  auto options = read_check_arguments(call);
  if (!options) return call.reject(options.error().message);
  auto table = table_of(call);
  if (!table) return call.reject(std::string(kNoTable));
  CheckContext context{.settings = settings_,
                       .identifier = runtime_.identifier,
                       .current_version = runtime_.current_version,
                       .install_location = runtime_.install_location,
                       .run_on_main_thread = runtime_.run_on_main_thread,
                       .test_ca_file = runtime_.test_ca_file};
  tasks_->runner.check(
      std::move(context), std::move(*options),
      [owned = own(call), table, gate = gate_](UpdateResult<std::optional<PendingUpdate>> found) {
        gate->pass([&] {
          if (!found) return owned->reject(found.error().message);
          if (!*found) return owned->resolve(nullptr);
          // A date the answer cannot write fails the check before anything is stored.
          const PendingUpdate& update = **found;
          if (update.date && !format_rfc3339(*update.date)) {
            return owned->reject(errors::date_format().message);
          }
          auto resource = std::make_shared<PendingUpdateResource>(std::move(**found));
          const bridge::ResourceId rid = table->add(resource);
          auto answer = update_info_json(rid, resource->update());
          owned->answer(bridge::CallAnswer::ok_json(std::move(*answer)));
        });
      });
}

void UpdaterPlugin::download(bridge::Invocation& call, bool then_install) {
  auto arguments = read_download_arguments(call);
  if (!arguments) return call.reject(arguments.error().message);
  auto table = table_of(call);
  if (!table) return call.reject(std::string(kNoTable));
  auto pending = table->get<PendingUpdateResource>(arguments->rid);
  if (!pending) return call.reject(pending.error().message);

  // The download works on its own copy: the stored update keeps the check's headers.
  PendingUpdate update = (*pending)->update();
  ProgressSink progress = [channel = arguments->on_event, gate = gate_](const DownloadProgress& p) {
    // A message the page can no longer receive is dropped; the download goes on.
    gate->pass([&] { (void)channel->send_json(progress_json(p)); });
  };
  Call owned = own(call);
  auto started =
      tasks_->runner.start([owned, table, gate = gate_, update = std::move(update),
                            options = std::move(arguments->options), progress = std::move(progress),
                            privileged = runtime_.privileged, then_install](StopToken stop) {
        if (then_install) {
          auto installed = download_and_install(update, options, progress,
                                                {.privileged = privileged.get()}, stop);
          return gate->pass([&] {
            if (!installed) return owned->reject(installed.error().message);
            owned->resolve(nullptr);
          });
        }
        // The page keeps these bytes for "install": always the full archive. Not for a folder
        // that no installation may replace (a system package's): refused before any byte.
        auto bytes = [&]() -> UpdateResult<ByteBuffer> {
          if (auto valid = check_install_location(update.install_location); !valid) {
            return std::unexpected(valid.error());
          }
          return update::download(update, options, progress, stop);
        }();
        gate->pass([&] {
          if (!bytes) return owned->reject(bytes.error().message);
          const bridge::ResourceId rid = table->add(
              std::make_shared<DownloadedUpdateResource>(std::move(*bytes), update.signature));
          owned->resolve(rid);
        });
      });
  if (!started) owned->reject(started.error().message);
}

void UpdaterPlugin::install(bridge::Invocation& call) {
  auto arguments = read_install_arguments(call);
  if (!arguments) return call.reject(arguments.error().message);
  auto table = table_of(call);
  if (!table) return call.reject(std::string(kNoTable));
  auto pending = table->get<PendingUpdateResource>(arguments->update_rid);
  if (!pending) return call.reject(pending.error().message);
  auto downloaded = table->get<DownloadedUpdateResource>(arguments->bytes_rid);
  if (!downloaded) return call.reject(downloaded.error().message);

  Call owned = own(call);
  auto started =
      tasks_->runner.start([owned, table, gate = gate_, pending = std::move(*pending),
                            downloaded = std::move(*downloaded), bytes_rid = arguments->bytes_rid,
                            privileged = runtime_.privileged](StopToken stop) {
        // The bytes are held to the announcement of the update they are installed as.
        const PendingUpdate& update = pending->update();
        auto installed = install_update(
            {update.install_location, expectation_of(update), downloaded->signature()},
            downloaded->bytes().bytes(), {.privileged = privileged.get(), .stop = stop});
        gate->pass([&] {
          if (!installed) return owned->reject(installed.error().message);
          // The archive is installed: its resource goes, unless the page closed it meanwhile.
          if (table->find(bytes_rid) == downloaded) table->close(bytes_rid);
          owned->resolve(nullptr);
        });
      });
  if (!started) owned->reject(started.error().message);
}

}  // namespace mirel::update
