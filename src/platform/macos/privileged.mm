// The privileged install's AppleScript ("do shell script ... with administrator privileges"),
// run with NSAppleScript: macOS asks the user to authenticate, from the main thread.
#include "platform/macos/backend.hpp"
#include "platform/macos/internal.hpp"

namespace mirel::platform::macos {
namespace {

// The error number AppleScript reports when the user cancels (userCanceledErr).
constexpr NSInteger kUserCancelled = -128;

}  // namespace

PrivilegedOutcome run_privileged_script(const std::string& source) {
  if (![NSThread isMainThread]) return PrivilegedOutcome::Failed;
  NSAppleScript* script = [[NSAppleScript alloc] initWithSource:ns_string(source)];
  NSDictionary<NSString*, id>* error = nil;
  NSAppleEventDescriptor* result = script ? [script executeAndReturnError:&error] : nil;
  if (result) return PrivilegedOutcome::Done;
  id number = error[NSAppleScriptErrorNumber];
  if ([number isKindOfClass:NSNumber.class] &&
      static_cast<NSNumber*>(number).integerValue == kUserCancelled) {
    return PrivilegedOutcome::Cancelled;
  }
  return PrivilegedOutcome::Failed;
}

}  // namespace mirel::platform::macos
