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
      target, {platform::PrivilegedSwap::Payload::Delta, delta},
      [&](int dir_fd) -> UpdateResult<void> {
        auto applied = delta::apply(delta, base->get(), dir_fd, environment.limits,
                                    target.expected ? &*target.expected : nullptr);
        if (!applied) return std::unexpected(applied.error());
        return {};
      },
      environment);
}

BundleExpectation expectation_of(const PendingUpdate& update) {
  return {.identifier = update.identifier,
          .version = update.version,
          .current_version = update.current_version,
          .allow_downgrades = update.allow_downgrades};
}

UpdateResult<void> download_and_install(const PendingUpdate& update, const DownloadOptions& options,
                                        const ProgressSink& progress,
                                        const InstallEnvironment& environment, StopToken stop) {
  // A folder the installation would refuse (a system package's, say) is refused before any
  // byte is downloaded: the install location is known since start-up.
  if (auto valid = check_install_location(update.install_location); !valid) return valid;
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
    bool swap_attempted = false;
    InstallEnvironment delta_environment = stoppable;
    delta_environment.swap_attempted = &swap_attempted;
    if (bytes) {
      const InstallTarget target{update.install_location, expectation_of(update),
                                 update.delta->signature};
      auto installed = install_delta(target, bytes->bytes(), delta_environment);
      if (installed) {
        if (progress) progress({DownloadProgress::Kind::Finished});
        return {};
      }
      // Past the bundle's checks (an administrator refused, or the swap itself failed), the
      // full archive would fail the same way, and ask again.
      if (swap_attempted) return installed;
    }
    if (stop.stop_requested()) {
      return fail_with(bytes ? errors::stopped() : bytes.error());
    }
  }
  auto bytes = download(update, options, progress, stop);
  if (!bytes) return std::unexpected(bytes.error());
  return install_update({update.install_location, expectation_of(update), update.signature},
                        bytes->bytes(), stoppable);
}

}  // namespace mirel::update
