// The installation of a verified update: unpack the archive next to the installed application
// folder and swap the two folders in one step, so that at every instant the install location
// holds the complete old or the complete new bundle, whenever the process may die.
//
// Work folders (work_folders.hpp: `bridge_updated_app<6 random>.<pid>.<boot>`, marked by their
// name). The new bundle is unpacked into one in the install location's parent folder: on the
// same file system, so the exchange is a rename (the system temporary folder is often another
// file system, where a rename fails). Its files and folders are written to the disk, the two
// folders exchanged, and the parent written to the disk; the work folder then holds the previous
// bundle and is removed. When the user may not write the parent, the bundle is first unpacked
// into a work folder in the system temporary folder (owned by the user), with every check, and
// removed; then the signed archive or delta and its signature are handed to the privileged
// runner once, and the root helper verifies and installs them itself the same way
// (swap_helper.hpp). The user's folders are removed afterwards either way.
//
// Install location rule. Only a Mirel application folder is replaced: on Linux a folder holding
// the regular file `.mirel-bundle` (written by the packaging step), on macOS a folder whose name
// ends in `.app`. A new bundle must satisfy the same rule, so the next update can replace it,
// and its marker must name this build and the announced version (bundle_marker.hpp).
// On Linux a folder that a system package installed (package_owner.hpp) is refused too: the
// package manager updates it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/stop_token.hpp"
#include "platform/privileged.hpp"
#include "update/archive.hpp"
#include "update/bundle_marker.hpp"
#include "update/error.hpp"

namespace mirel::update {

struct InstallTarget {
  std::filesystem::path location;  // PendingUpdate::install_location
  // The marker rule the new folder must pass before the swap (bundle_marker.hpp). The updater's
  // commands and the swap helper always give it; without it only the marker file's presence is
  // asked for (tests of the unpacking alone).
  std::optional<BundleExpectation> expected;
  // The signature text of the archive or delta: the privileged helper verifies the bytes itself.
  std::string signature;
};

// The points at which a test may stop the installation.
enum class InstallStep {
  WorkFolderMade,  // detail: 0
  EntryWritten,    // detail: index of the entry just written
  Unpacked,        // the new bundle is complete in its work folder
  Synced,          // ... and on the disk; the exchange comes next
  Swapped,         // the install location holds the new bundle
  OldRemoved,
  Touched,
};
using InstallHook = std::function<void(InstallStep, std::uint64_t detail)>;

struct InstallEnvironment {
  // Asked when the user may not write the install location's parent; null: that case fails.
  platform::PrivilegedRunner* privileged = nullptr;
  ExtractLimits limits = default_extract_limits();
  // Where the privileged path stages the new bundle; empty: the system temporary folder.
  std::filesystem::path staging_parent;
  InstallHook hook;  // fault injection; called only in builds with MIREL_TEST_HOOKS
  // Asked for when the application exits: an installation that has not swapped yet removes its
  // work folder and fails with errors::stopped(); one that has swapped finishes.
  StopToken stop;
  // Set to true once the installation has gone past unpacking and checking the new bundle (the
  // administrator was asked, or a swap was tried): a failure after that is not the bundle's, and
  // trying another download would only ask again.
  bool* swap_attempted = nullptr;
};

// Refuses, before anything is written, a location that is not a Mirel application folder (see
// above), is not absolute and normal, or is a symbolic link.
UpdateResult<void> check_install_location(const std::filesystem::path& location);

// Installs the bundle carried by `archive` (gzip + tar, verified) at `target.location`. Blocks
// until done, the authentication dialog included: call it on a thread of its own, never on the
// main thread. Every work folder is removed however the installation ends. Any thread; one
// installation per location at a time.
UpdateResult<void> install_update(const InstallTarget& target,
                                  std::span<const unsigned char> archive,
                                  const InstallEnvironment& environment);

// Fills the empty work folder `dir_fd` with the new bundle; what it leaves on failure is removed.
using BundleWriter = std::function<UpdateResult<void>(int dir_fd)>;

// The signed bytes the new bundle is made from, as the privileged helper receives them.
struct SignedPayload {
  platform::PrivilegedSwap::Payload kind = platform::PrivilegedSwap::Payload::Archive;
  std::span<const unsigned char> bytes;
};

// install_update() with the new bundle written by `write` from `payload` (an archive or an
// update delta): the same work folders, checks and swap.
UpdateResult<void> install_bundle(const InstallTarget& target, const SignedPayload& payload,
                                  const BundleWriter& write, const InstallEnvironment& environment);

// Runs `touch <path>` as a child process (no shell) and waits; its outcome is ignored.
void touch_path(const std::filesystem::path& path);

}  // namespace mirel::update
