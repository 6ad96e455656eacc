// The one privileged operation of the self-update: putting a prepared application folder in
// place of the installed one, as an administrator, after the system has asked the user to
// authenticate. On Linux a backend runs the project's swap helper through pkexec; a macOS
// backend runs it through AppleScript "with administrator privileges" (see
// update/privileged_script.hpp); tests pass stand-ins.
#pragma once

#include <filesystem>

namespace mirel::platform {

struct PrivilegedSwap {
  std::filesystem::path staging;   // folder owned by the user, holding the new bundle
  std::filesystem::path location;  // the install location
};

enum class PrivilegedOutcome { Done, Cancelled, Failed };

class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;

  // Blocks until the operation has ended, the authentication dialog included. Any thread but the
  // main thread (an implementation may need the main thread to show the dialog).
  virtual PrivilegedOutcome swap_in(const PrivilegedSwap& swap) = 0;
};

}  // namespace mirel::platform
