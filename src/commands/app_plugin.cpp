/*
 * Compares the command name with fixed strings and answers a match at once from the stored
 * identity or a constant, changing no state of its own.
 */
#include "commands/app_plugin.hpp"

#include "bridge/invocation.hpp"
#include "commands/bundle_type.hpp"

namespace mirel::commands {

bool AppPlugin::handle(bridge::Invocation& call) {
  const std::string& command = call.command();
  if (command == "version") {
    call.resolve(identity_.version);
  } else if (command == "name") {
    call.resolve(identity_.product_name);
  } else if (command == "bridge_version") {
    call.resolve(std::string(kBridgeVersion));
  } else if (command == "identifier") {
    call.resolve(identity_.identifier);
  } else if (command == "bundle_type") {
    call.resolve(std::string(bundle_type()));
  } else if (command == "supports_multiple_windows") {
    call.resolve(true);
  } else {
    // False means the call has not been answered here; a true return follows a resolve.
    return false;
  }
  return true;
}

}  // namespace mirel::commands
