// The one privileged operation of the self-update: putting the application folder that a signed
// update archive (or delta) holds in place of the installed one, as an administrator, after the
// system has asked the user to authenticate. On Linux a backend runs the project's swap helper
// through pkexec; a macOS backend runs it through AppleScript "with administrator privileges" (see
// update/privileged_script.hpp); tests pass stand-ins.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/stop_token.hpp"

namespace mirel::platform {

// What the helper installs: the signed archive or delta itself, never a folder prepared by the
// user; the helper verifies it against the public key compiled into it, and checks its marker
// against the announced version, before it unpacks anything.
struct PrivilegedSwap {
  enum class Payload { Archive, Delta };
  Payload payload = Payload::Archive;
  std::filesystem::path file;       // the archive or delta, a file owned by the user
  std::filesystem::path signature;  // a file owned by the user holding its signature text
  std::string version;              // the announced version the new bundle must hold
  bool allow_downgrades = false;    // the check's: the helper applies the same version rule
  std::filesystem::path location;   // the install location
  // The application's exit: it ends an authorisation dialog still open (the helper, once it has
  // started as root, is waited for).
  StopToken stop;
};

// The helper's arguments for `swap`, without the program:
//   (--archive | --delta) FILE --signature FILE --version VERSION [--allow-downgrades] LOCATION
inline std::vector<std::string> swap_helper_arguments(const PrivilegedSwap& swap) {
  std::vector<std::string> args = {
      swap.payload == PrivilegedSwap::Payload::Delta ? "--delta" : "--archive",
      swap.file.native(),
      "--signature",
      swap.signature.native(),
      "--version",
      swap.version};
  if (swap.allow_downgrades) args.emplace_back("--allow-downgrades");
  args.push_back(swap.location.native());
  return args;
}

enum class PrivilegedOutcome { Done, Cancelled, Failed };

class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;

  // Blocks until the operation has ended, the authentication dialog included. Any thread but the
  // main thread (an implementation may need the main thread to show the dialog).
  virtual PrivilegedOutcome swap_in(const PrivilegedSwap& swap) = 0;
};

}  // namespace mirel::platform
