#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "permissions/grant_table.hpp"

namespace mirel::permissions {

// "set_title" -> "set-title": the permission spelling of a command part.
std::string kebab(std::string_view command);

// The catalogue rule: for every command c, "allow-c'" allowing c and "deny-c'" denying it, and
// nothing else. `default_members` are stored as given (they are not checked here; resolution
// reports members that name nothing).
PluginPermissions make_plugin_permissions(std::span<const std::string> commands,
                                          std::vector<std::string> default_members);

// Splits "core:path:default" into {"core:path", "default"}: the name is what follows the last ':'.
// Fails for an identifier without ':' or with an empty part.
Result<std::pair<std::string, std::string>> split_identifier(std::string_view identifier);

// Resolves capabilities into a grant table over `catalogue` (which the table then carries).
// Fails, naming the identifier, for a permission or set that does not exist and for a set that
// contains itself.
Result<GrantTable> resolve(PermissionCatalogue catalogue, std::span<const Capability> capabilities);

}  // namespace mirel::permissions
