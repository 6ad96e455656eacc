// The privileged side of an installation: the program `mirel-swap-helper`, run as root through
// pkexec (Linux) or AppleScript (macOS), with the arguments of platform::swap_helper_arguments:
//
//   mirel-swap-helper (--archive | --delta) FILE --signature FILE --version VERSION
//                     [--allow-downgrades] LOCATION
//
// It installs only what the maker signed: it reads the update archive (or delta) and its
// signature text from the caller's files, verifies them against the public key compiled into
// the helper, and installs them with the shell's own installation (update/install.hpp): unpacked
// into a root-owned work folder (work_folders.hpp, marked by its name) beside the location with
// the archive's hardening, the new folder's marker checked against this build's identifier, the
// announced version and the version rule (newer than the helper's own version, the installed
// one, unless downgrades are allowed), the new tree written to the disk, then swapped in one step
// and the parent written to the disk. A folder that a system package owns is refused, as the
// shell refuses it. What it installs is owned by root, without set-id bits or write permission
// for group and others.
//
// Arguments are checked as a program run as root must. The location must be the folder the
// helper itself is installed in (from its own executable): whatever a caller names, only the
// application the helper belongs to is replaced. Paths absolute and normal; every folder from "/"
// to the location's parent owned by root (by the helper's own user when it runs unprivileged, as
// in tests) and writable by neither group nor others unless sticky (on macOS a root-owned folder
// may also be writable by the administrators, as /Applications is), the parent not sticky; the
// location the same and a Mirel application folder (a regular marker of the same owner; on
// macOS an `.app` with such a `Contents/Info.plist`, see swap_helper_rules.hpp). The caller's
// files are opened without following a link or blocking, and must be regular files owned by the
// caller (PKEXEC_UID; without it the helper's own user, or, when root, the file's owner, who must
// not be root).
#pragma once

#include <string>
#include <vector>

#include "update/error.hpp"
#include "update/swap_helper_rules.hpp"

namespace mirel::update {

struct SwapRequest {
  bool delta = false;     // --delta: FILE is an update delta
  std::string file;       // the signed archive or delta
  std::string signature;  // a file holding its signature text
  std::string version;    // the announced version
  bool allow_downgrades = false;
  std::string location;
  unsigned caller_uid = 0;
  bool caller_known = false;       // false: taken from the files' owner
  HelperRules rules = kHostRules;  // what makes a folder an application folder
  // Filled in by the program, never from the arguments.
  std::string own_folder;       // the install location the helper belongs to (helper_folder())
  std::string pubkey;           // the public key compiled into the helper
  std::string identifier;       // this build's identifier
  std::string current_version;  // this build's version, the installed one
};

// Reads the arguments (without the program name) and the caller; the error names the problem.
UpdateResult<SwapRequest> parse_swap_arguments(const std::vector<std::string>& args,
                                               const char* pkexec_uid);

// The install location of the running program: its application folder (on macOS the bundle
// whose Contents/MacOS holds it), found as swap_helper_rules.hpp says.
UpdateResult<std::string> helper_folder();

// Performs the installation. Any thread; one process at a time per location.
UpdateResult<void> run_swap(const SwapRequest& request);

// Exit statuses of the helper program.
inline constexpr int kSwapOk = 0;
inline constexpr int kSwapFailed = 1;
inline constexpr int kSwapBadArguments = 2;

}  // namespace mirel::update
