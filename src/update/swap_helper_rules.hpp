// What the privileged swap helper takes for an application folder, on Linux and on macOS. Both
// rule sets are plain code over paths and file status, compiled and tested on every system; the
// helper applies its own system's (kHostRules).
//
//   Linux  the application folder is the folder the executables live in, marked by a regular
//          `.mirel-bundle`; the helper is `<folder>/mirel-swap-helper`.
//   macOS  the application folder is the bundle `<name>.app` whose `Contents/MacOS` holds the
//          executables; a bundle is recognised by that name and a regular
//          `Contents/Info.plist`, not by a marker; the helper is
//          `<name>.app/Contents/MacOS/mirel-swap-helper`. `/Applications` is `root:admin 0775`:
//          a root-owned parent that only the admin group may also write is accepted there (its
//          members can become root anyway), nowhere else a group-writable one.
// Any thread: pure functions, and reads through descriptors the caller opened.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "update/error.hpp"

namespace mirel::update {

enum class HelperRules { Linux, MacOS };

#if defined(__APPLE__)
inline constexpr HelperRules kHostRules = HelperRules::MacOS;
#else
inline constexpr HelperRules kHostRules = HelperRules::Linux;
#endif

// macOS's group of administrators (the group of /Applications).
inline constexpr gid_t kMacAdminGroup = 80;

inline constexpr std::string_view kSwapHelperName = "mirel-swap-helper";

// The application folder that the executable at `executable` (absolute, links resolved) is
// installed in; an error when it is in none (on macOS: not in `<name>.app/Contents/MacOS`).
UpdateResult<std::string> application_folder_of(const std::filesystem::path& executable,
                                                HelperRules rules);

// Where the swap helper of the application folder `folder` lives.
std::filesystem::path swap_helper_path(const std::filesystem::path& folder, HelperRules rules);

// Whether the folder whose status is `st` is writable by others than its owner only as macOS's
// /Applications is: owned by root, writable by the admin group, not by others (macOS rules only).
bool only_admins_share_write(const struct stat& st, HelperRules rules);

// Whether users other than `owner` (and, on macOS, the administrators) may change the folder
// whose status is `st`: it is not owned by `owner`, others or the group may write it, or it is
// sticky.
bool others_may_change_parent(const struct stat& st, uid_t owner, HelperRules rules);

// Whether the folder open as `dir_fd` and named `name` is an application folder whose
// identifying file belongs to `owner`.
bool is_application_folder(int dir_fd, std::string_view name, uid_t owner, HelperRules rules);

// Whether a staged tree (open as `dir_fd`) is an application folder of its kind.
bool is_staged_application(int dir_fd, HelperRules rules);

}  // namespace mirel::update
