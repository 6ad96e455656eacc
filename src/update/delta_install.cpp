#include "update/delta_install.hpp"

#include "update/delta.hpp"
#include "update/fs_ops.hpp"

namespace mirel::update {

UpdateResult<void> install_delta(const InstallTarget& target, std::span<const unsigned char> delta,
                                 const InstallEnvironment& environment) {
  if (auto valid = check_install_location(target.location); !valid) return valid;
  auto base = fs::open_dir(target.location);
  if (!base) return std::unexpected(base.error());
  return install_bundle(
      target,
      [&](int dir_fd) -> UpdateResult<void> {
        auto applied = delta::apply(delta, base->get(), dir_fd, environment.limits);
        if (!applied) return std::unexpected(applied.error());
        return {};
      },
      environment);
}

UpdateResult<void> download_and_install(const PendingUpdate& update, const DownloadOptions& options,
                                        const ProgressSink& progress,
                                        const InstallEnvironment& environment, StopToken stop) {
  const InstallTarget target{update.install_location};
  InstallEnvironment stoppable = environment;
  stoppable.stop = stop;
  if (update.delta) {
    PendingUpdate from_delta = update;
    from_delta.download_url = update.delta->url;
    from_delta.signature = update.delta->signature;
    // Finished waits until the delta is installed: a fallback still has bytes to come.
    const ProgressSink held = [&](const DownloadProgress& p) {
      if (p.kind != DownloadProgress::Kind::Finished && progress) progress(p);
    };
    auto bytes = download(from_delta, options, held, stop);
    if (bytes && install_delta(target, bytes->bytes(), stoppable)) {
      if (progress) progress({DownloadProgress::Kind::Finished});
      return {};
    }
    if (stop.stop_requested()) {
      return fail_with(bytes ? errors::stopped() : bytes.error());
    }
  }
  auto bytes = download(update, options, progress, stop);
  if (!bytes) return std::unexpected(bytes.error());
  return install_update(target, bytes->bytes(), stoppable);
}

}  // namespace mirel::update
