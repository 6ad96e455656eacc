// Whether the system's package manager owns an application folder. A folder installed from a
// Debian package is updated through the package manager, never replaced by the self-update:
// dpkg would keep listing the old files, and the next package upgrade would undo ours.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mirel::update {

// dpkg's database of installed files: one `<package>[:<arch>].list` per package, each line an
// absolute path the package installed.
inline constexpr const char* kDpkgInfoDir = "/var/lib/dpkg/info";

// The folder whose `.list` files are read: kDpkgInfoDir, or in builds with MIREL_TEST_HOOKS the
// value of MIREL_TEST_DPKG_INFO_DIR when it is set (a fixture database).
std::filesystem::path dpkg_info_dir();

// The name of the package whose file list names `folder` or its executable `folder/mirel`, or
// nullopt when none does (or there is no dpkg database). Reads every list once: about 10 MB on a
// full desktop system, a fraction of a second. Any thread.
std::optional<std::string> dpkg_owner(const std::filesystem::path& folder,
                                      const std::filesystem::path& info_dir);

}  // namespace mirel::update
