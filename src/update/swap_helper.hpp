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
// Arguments are checked as a program run as root must: both absolute and normal, no symbolic
// link on the way to the location, the location's parent owned by root (or by the helper's own
// user when it runs unprivileged, as in tests) and writable by no one else, the location a Mirel
// application folder (it holds `.mirel-bundle`), the staging folder one too and owned by the
// caller (PKEXEC_UID; without it the helper's own user, or, when root, the folder's owner, who
// must not be root).
#pragma once

#include <string>
#include <vector>

#include "update/error.hpp"

namespace mirel::update {

struct SwapRequest {
  std::string staging;
  std::string location;
  unsigned caller_uid = 0;
  bool caller_known = false;  // false: taken from the staging folder's owner
};

// Reads the arguments (without the program name) and the caller; the error names the problem.
UpdateResult<SwapRequest> parse_swap_arguments(const std::vector<std::string>& args,
                                               const char* pkexec_uid);

// Performs the swap. Any thread; one process at a time per location.
UpdateResult<void> run_swap(const SwapRequest& request);

// Exit statuses of the helper program.
inline constexpr int kSwapOk = 0;
inline constexpr int kSwapFailed = 1;
inline constexpr int kSwapBadArguments = 2;

}  // namespace mirel::update
