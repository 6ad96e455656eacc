#include "update/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/macos_rules.hpp"
#include "platform/spawn.hpp"
#include "update/fs_ops.hpp"
#include "update/package_owner.hpp"
#include "update/work_folders.hpp"

namespace mirel::update {
namespace {

using fs::UniqueFd;

// Does nothing without MIREL_TEST_HOOKS, which is why the parameters may be unused.
void step([[maybe_unused]] const InstallEnvironment& environment,
          [[maybe_unused]] InstallStep which, [[maybe_unused]] std::uint64_t detail = 0) {
#ifdef MIREL_TEST_HOOKS
  // Calling an empty std::function throws, so an unset hook is skipped.
  if (environment.hook) environment.hook(which, detail);
#endif
}

// Selects the errors that elevated rights can cure; others, such as a full disk (ENOSPC), go
// straight back to the caller.
bool permission_denied(int error_number) {
  return error_number == EACCES || error_number == EPERM;
}

// Unpacks into the fresh folder `work` inside `parent` and checks the result, the marker rule
// included. On failure the folder is removed.
UpdateResult<void> unpack(int parent, const std::string& work, const InstallTarget& target,
                          const SignedPayload& payload, const BundleWriter& write, mode_t mode) {
  auto result = [&]() -> UpdateResult<void> {
    auto dir = fs::open_dir_at(parent, work);
    if (!dir) return std::unexpected(dir.error());
    if (auto written = write(dir->get()); !written) return written;
#if !defined(__APPLE__)
    if (!fs::has_regular_file_at(dir->get(), std::string(fs::kBundleMarker))) {
      return fail_with(errors::archive_not_an_app_folder());
    }
#endif
    if (target.expected) {
      const bool delta = payload.kind == platform::PrivilegedSwap::Payload::Delta;
      if (auto checked = check_marker(read_marker_at(dir->get()), *target.expected,
                                      delta ? "The update delta" : "The update archive");
          !checked) {
        return checked;
      }
    }
    if (::fchmod(dir->get(), mode) != 0)
      return fail_with(fs::os_error("cannot set the mode of the new bundle", errno));
    return {};
  }();
  if (!result) (void)fs::remove_tree_at(parent, work);
  return result;
}

// Writes `bytes` to the new file `name` inside `dir_fd` (mode 0600).
UpdateResult<void> write_new_file(int dir_fd, const char* name,
                                  std::span<const unsigned char> bytes) {
  UniqueFd fd(::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail_with(fs::os_error(fmt::format("cannot create {}", name), errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_with(fs::os_error(fmt::format("cannot write {}", name), errno));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// The user may not replace the install location: the new bundle is first made in a staging
// folder of the user's, with every check an installation makes (so that a delta that does not
// apply, or a bundle the marker rule refuses, fails here, before anyone is asked), then the
// signed payload and its signature are handed to the root helper, which verifies and unpacks
// them itself. One request, so one authorisation prompt, per installation.
UpdateResult<void> install_privileged(const InstallTarget& target, const SignedPayload& payload,
                                      const BundleWriter& write,
                                      const InstallEnvironment& environment, mode_t mode) {
  const std::filesystem::path& location = target.location;
  std::error_code ec;
  std::filesystem::path staging_parent = environment.staging_parent;
  if (staging_parent.empty()) staging_parent = std::filesystem::temp_directory_path(ec);
  if (ec) return fail_with(fs::os_error("cannot find the temporary folder", ec.value()));
  // The helper accepts only absolute, normal paths.
  staging_parent = std::filesystem::absolute(staging_parent, ec).lexically_normal();
  if (ec) return fail_with(fs::os_error("cannot find the temporary folder", ec.value()));
  auto parent = fs::open_dir(staging_parent);
  if (!parent) return std::unexpected(parent.error());
  // Staging folders that a killed installation left here (only the user's own go).
  (void)remove_abandoned_work_folders(parent->get());
  auto work = make_work_folder(parent->get());
  if (!work) return std::unexpected(work.error());
  step(environment, InstallStep::WorkFolderMade);
  if (auto unpacked = unpack(parent->get(), *work, target, payload, write, mode); !unpacked) {
    return unpacked;
  }
  step(environment, InstallStep::Unpacked);
  (void)fs::remove_tree_at(parent->get(), *work);
  if (environment.stop.stop_requested()) return fail_with(errors::stopped());
  if (!target.expected) return fail_with(errors::install_failed());

  // What the helper reads: the payload and its signature, in a folder only the user can enter.
  auto handed = make_work_folder(parent->get());
  if (!handed) return std::unexpected(handed.error());
  const bool delta = payload.kind == platform::PrivilegedSwap::Payload::Delta;
  const char* payload_name = delta ? "update.delta" : "update.tar.gz";
  auto written = [&]() -> UpdateResult<void> {
    auto dir = fs::open_dir_at(parent->get(), *handed);
    if (!dir) return std::unexpected(dir.error());
    if (auto file = write_new_file(dir->get(), payload_name, payload.bytes); !file) return file;
    const auto* sig = reinterpret_cast<const unsigned char*>(target.signature.data());
    return write_new_file(dir->get(), "update.sig", {sig, target.signature.size()});
  }();
  if (!written) {
    (void)fs::remove_tree_at(parent->get(), *handed);
    return written;
  }

  if (environment.swap_attempted) *environment.swap_attempted = true;
  platform::PrivilegedOutcome outcome = platform::PrivilegedOutcome::Failed;
  if (environment.privileged != nullptr) {
    const std::filesystem::path folder = staging_parent / *handed;
    outcome =
        environment.privileged->swap_in({.payload = payload.kind,
                                         .file = folder / payload_name,
                                         .signature = folder / "update.sig",
                                         .version = target.expected->version,
                                         .allow_downgrades = target.expected->allow_downgrades,
                                         .location = location,
                                         .stop = environment.stop});
  }
  (void)fs::remove_tree_at(parent->get(), *handed);
  if (outcome != platform::PrivilegedOutcome::Done) return fail_with(errors::install_failed());
  step(environment, InstallStep::Swapped);
  step(environment, InstallStep::OldRemoved);
  touch_path(location);
  step(environment, InstallStep::Touched);
  return {};
}

}  // namespace

UpdateResult<void> check_install_location(const std::filesystem::path& location) {
  const std::string& text = location.native();
  // Refuses `app` (relative), `/opt/x/../app` (not normal), and `/opt/app/` and `/` (no file
  // name). install_bundle() relies on this when it splits the path into parent and name.
  if (!location.is_absolute() || location != location.lexically_normal() ||
      !location.has_filename() || location.parent_path() == location) {
    return fail_with(errors::not_an_app_folder(text));
  }
  struct stat st {};
  // lstat() describes a link itself, so a symbolic link to a folder fails the S_ISDIR test below.
  if (::lstat(location.c_str(), &st) != 0) {
    return fail_with(fs::os_error(fmt::format("cannot open {}", text), errno));
  }
  if (!S_ISDIR(st.st_mode)) return fail_with(errors::not_an_app_folder(text));
#if defined(__APPLE__)
  if (!platform::macos::is_app_bundle_name(location)) {
    return fail_with(errors::not_an_app_folder(text));
  }
#else
  auto dir = fs::open_dir(location);
  if (!dir) return std::unexpected(dir.error());
  if (!fs::has_regular_file_at(dir->get(), std::string(fs::kBundleMarker))) {
    return fail_with(errors::not_an_app_folder(text));
  }
  if (auto package = dpkg_owner(location, dpkg_info_dir())) {
    return fail_with(errors::owned_by_package_manager(text, *package));
  }
#endif
  return {};
}

UpdateResult<void> install_update(const InstallTarget& target,
                                  std::span<const unsigned char> archive,
                                  const InstallEnvironment& environment) {
  return install_bundle(
      target, {platform::PrivilegedSwap::Payload::Archive, archive},
      [&](int dir_fd) -> UpdateResult<void> {
        auto unpacked = extract_archive(
            archive, dir_fd, environment.limits,
            [&](std::uint64_t index) { step(environment, InstallStep::EntryWritten, index); });
        if (!unpacked) return std::unexpected(unpacked.error());
        return {};
      },
      environment);
}

UpdateResult<void> install_bundle(const InstallTarget& target, const SignedPayload& payload,
                                  const BundleWriter& write,
                                  const InstallEnvironment& environment) {
  const std::filesystem::path& location = target.location;
  if (auto valid = check_install_location(location); !valid) return valid;
  struct stat st {};
  if (::lstat(location.c_str(), &st) != 0) {
    return fail_with(fs::os_error(fmt::format("cannot open {}", location.native()), errno));
  }
  const mode_t mode = st.st_mode & 0777;
  const std::string name = location.filename().native();
  auto parent = fs::open_dir(location.parent_path());
  if (!parent) return std::unexpected(parent.error());

  // What an installation that was killed left here goes first.
  (void)remove_abandoned_work_folders(parent->get());
  int error_number = 0;
  auto work = make_work_folder(parent->get(), &error_number);
  if (!work) {
    if (permission_denied(error_number)) {
      return install_privileged(target, payload, write, environment, mode);
    }
    return std::unexpected(work.error());
  }
  step(environment, InstallStep::WorkFolderMade);
  if (auto unpacked = unpack(parent->get(), *work, target, payload, write, mode); !unpacked) {
    return unpacked;
  }
  step(environment, InstallStep::Unpacked);
  if (environment.stop.stop_requested()) {
    (void)fs::remove_tree_at(parent->get(), *work);
    return fail_with(errors::stopped());
  }
  if (environment.swap_attempted) *environment.swap_attempted = true;
  // Every file of the new bundle is on the disk before its name is: otherwise a power loss soon
  // after the exchange could leave the install location with empty or short files.
  auto synced = [&]() -> UpdateResult<void> {
    auto dir = fs::open_dir_at(parent->get(), *work);
    if (!dir) return std::unexpected(dir.error());
    return fs::sync_tree(dir->get());
  }();
  if (!synced) {
    (void)fs::remove_tree_at(parent->get(), *work);
    return synced;
  }
  step(environment, InstallStep::Synced);

  if (auto swapped = fs::exchange_at(parent->get(), *work, name, &error_number); !swapped) {
    (void)fs::remove_tree_at(parent->get(), *work);
    // A parent that lets the user create entries but not move the installed folder (a sticky
    // folder owned by someone else).
    if (permission_denied(error_number)) {
      return install_privileged(target, payload, write, environment, mode);
    }
    return swapped;
  }
  step(environment, InstallStep::Swapped);
  // The exchange itself reaches the disk. It has happened: a failure here cannot be undone and
  // is not reported as one of the update.
  (void)fs::sync_dir(parent->get());
  // The work folder's name, and with it its mark, now holds the previous bundle: a later run
  // removes it if this process dies before it has. Failing to remove all of it leaves files
  // behind, still marked, but does not undo the update, so it is not an error.
  (void)fs::remove_tree_at(parent->get(), *work);
  step(environment, InstallStep::OldRemoved);
  touch_path(location);
  step(environment, InstallStep::Touched);
  return {};
}

// Both callers here pass a checked, absolute location, so the argument starts with `/` and touch
// cannot read it as an option.
void touch_path(const std::filesystem::path& path) {
  // Its complaints (a root-owned folder after the privileged path) are not the user's concern.
  (void)platform::run_child({"touch", {"touch", path.native()}});
}

}  // namespace mirel::update
