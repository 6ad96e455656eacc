// The privileged side of an installation: the program `mirel-swap-helper`, run as root through
// pkexec (Linux) or AppleScript (macOS), with exactly two arguments:
//
//   mirel-swap-helper <staging folder> <install location>
//
// It copies the staging folder (prepared and owned by the user) into a new root-owned work folder
// `bridge_updated_app<6 random>` beside the install location, swaps the two folders in one step,
// removes the previous bundle and refreshes the location's modification time; nothing else. The
// caller's user cannot write the location's parent, so the helper cannot take the user's tree by
// a rename: it copies it, reading every file through a descriptor opened without following
// links and refusing any file not owned by the caller, so a tree changed during the copy can
// never make root read someone else's file or follow a planted link.
//
// Arguments are checked as a program run as root must. The location must be the folder the
// helper itself is installed in (from its own executable): whatever a caller names, only the
// application the helper belongs to is replaced. Both paths absolute and normal; the location
// opened from "/" without following a symbolic link; its parent and the location owned by root
// (by the helper's own user when it runs unprivileged, as in tests), writable by neither group
// nor others (on macOS the parent may be writable by the administrators, as /Applications is),
// the parent not sticky; the location a Mirel application folder (a regular `.mirel-bundle` of
// the same owner; on macOS an `.app` with such a `Contents/Info.plist`, see
// swap_helper_rules.hpp); the staging folder one too and owned by the caller
// (PKEXEC_UID; without it the helper's own user, or, when root, the folder's owner, who must not
// be root). The copy gets no set-id bits and no write permission for group or others.
#pragma once

#include <string>
#include <vector>

#include "update/error.hpp"
#include "update/swap_helper_rules.hpp"

namespace mirel::update {

struct SwapRequest {
  std::string staging;
  std::string location;
  std::string own_folder;  // the folder the helper is installed in (helper_folder())
  unsigned caller_uid = 0;
  bool caller_known = false;       // false: taken from the staging folder's owner
  HelperRules rules = kHostRules;  // what makes a folder an application folder
};

// Reads the arguments (without the program name) and the caller; the error names the problem.
UpdateResult<SwapRequest> parse_swap_arguments(const std::vector<std::string>& args,
                                               const char* pkexec_uid);

// The application folder of the running program (swap_helper_rules.hpp).
UpdateResult<std::string> helper_folder();

// Performs the swap. Any thread; one process at a time per location.
UpdateResult<void> run_swap(const SwapRequest& request);

// Exit statuses of the helper program.
inline constexpr int kSwapOk = 0;
inline constexpr int kSwapFailed = 1;
inline constexpr int kSwapBadArguments = 2;

}  // namespace mirel::update
