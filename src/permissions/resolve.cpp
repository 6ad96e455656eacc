/*
 * Turns capabilities into the grant table by expanding their permission identifiers through the
 * catalogue. Each identifier is split into a key and a name, and sets are followed recursively
 * until only single permissions remain. Every command those permissions allow or deny then
 * receives the capability's grants under its full name. The expanded permissions are pointers into
 * the catalogue, so it must stay unchanged until the capabilities are processed; only then does it
 * move into the table.
 */
#include "permissions/resolve.hpp"

#include <algorithm>
#include <set>

namespace mirel::permissions {

std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

PluginPermissions make_plugin_permissions(std::span<const std::string> commands,
                                          std::vector<std::string> default_members) {
  PluginPermissions plugin;
  for (const auto& command : commands) {
    const std::string name = kebab(command);
    // The identifier takes the hyphenated spelling but the list keeps the command as given:
    // "set_title" yields "allow-set-title" allowing "set_title", the spelling that goes into the
    // table's command names.
    PermissionDef allow{.identifier = "allow-" + name, .allow = {command}};
    PermissionDef deny{.identifier = "deny-" + name, .deny = {command}};
    // The key is copied before the value is moved, as a pair builds its first member first. If two
    // commands differ only in '_' and '-', their identifiers coincide and the first one stays.
    plugin.permissions.emplace(allow.identifier, std::move(allow));
    plugin.permissions.emplace(deny.identifier, std::move(deny));
  }
  plugin.default_set = PermissionSetDef{
      .identifier = "default", .description = "", .permissions = std::move(default_members)};
  return plugin;
}

Result<std::pair<std::string, std::string>> split_identifier(std::string_view identifier) {
  // Searching from the end lets a key contain colons itself, while a name cannot.
  const auto colon = identifier.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == identifier.size()) {
    return fail("invalid permission identifier: " + std::string(identifier));
  }
  return std::pair{std::string(identifier.substr(0, colon)),
                   std::string(identifier.substr(colon + 1))};
}

namespace {

// The result points into the catalogue and is valid only while its entries stay in place; null
// means the key is unknown.
const PluginPermissions* find_plugin(const PermissionCatalogue& catalogue, std::string_view key) {
  for (const auto& [k, plugin] : catalogue) {
    if (k == key) return &plugin;
  }
  return nullptr;
}

// The default set is stored apart from the named ones, so "default" is tried there first and
// looked up among the named sets only when there is no default set.
const PermissionSetDef* find_set(const PluginPermissions& plugin, const std::string& name) {
  if (plugin.default_set && name == "default") return &*plugin.default_set;
  if (auto it = plugin.sets.find(name); it != plugin.sets.end()) return &it->second;
  return nullptr;
}

struct Resolved {
  std::string key;
  const PermissionDef* permission;
};

// Depth-first expansion of one identifier into permissions, in stored order. `open` holds the
// sets being expanded, so a set that reaches itself is reported instead of recursing forever.
Result<void> expand(const PermissionCatalogue& catalogue, const std::string& key,
                    const std::string& name, std::set<std::string>& open,
                    std::vector<Resolved>& out) {
  const std::string full = key + ":" + name;
  const PluginPermissions* plugin = find_plugin(catalogue, key);
  if (plugin == nullptr) return fail("unknown permission: " + full);
  // Permissions are looked up before sets, so a permission hides a set of the same name under its
  // key.
  if (auto it = plugin->permissions.find(name); it != plugin->permissions.end()) {
    out.push_back({key, &it->second});
    return {};
  }
  const PermissionSetDef* set = find_set(*plugin, name);
  if (set == nullptr) return fail("unknown permission: " + full);
  if (!open.insert(full).second) return fail("permission set contains itself: " + full);
  for (const auto& member : set->permissions) {
    std::string member_key = key;
    std::string member_name = member;
    // A member with a colon names its own key; a bare one keeps the key of the set that lists it.
    if (member.find(':') != std::string::npos) {
      auto parts = split_identifier(member);
      if (!parts) return std::unexpected(parts.error());
      std::tie(member_key, member_name) = std::move(*parts);
    }
    if (auto ok = expand(catalogue, member_key, member_name, open, out); !ok) return ok;
  }
  // Closing the set lets another branch reach it again without being taken for a cycle; its
  // permissions are then listed once per path.
  open.erase(full);
  return {};
}

// Strips one leading "core:", so "core:window" becomes "window", while "shell" and plain "core"
// stay as they are.
std::string plugin_name(std::string_view key) {
  constexpr std::string_view kCore = "core:";
  if (key.starts_with(kCore)) key.remove_prefix(kCore.size());
  return std::string(key);
}

// Gives one grant for local content if enabled, plus one per remote URL pattern, all with the same
// label patterns: local with two URLs makes three grants, not local with no URLs makes none.
std::vector<CommandGrant> grants_for(const Capability& capability) {
  std::vector<CommandGrant> grants;
  if (capability.local) {
    grants.push_back({.context = ContextKind::Local,
                      .windows = capability.windows,
                      .webviews = capability.webviews});
  }
  for (const auto& pattern : capability.remote_urls) {
    grants.push_back({.context = ContextKind::Remote,
                      .url_pattern = pattern,
                      .windows = capability.windows,
                      .webviews = capability.webviews});
  }
  return grants;
}

}  // namespace

Result<GrantTable> resolve(PermissionCatalogue catalogue,
                           std::span<const Capability> capabilities) {
  GrantTable table;
  for (const auto& capability : capabilities) {
    std::vector<Resolved> permissions;
    for (const auto& identifier : capability.permissions) {
      auto parts = split_identifier(identifier);
      if (!parts) return std::unexpected(parts.error());
      // Starts empty for each identifier, as cycles matter only within one expansion.
      std::set<std::string> open;
      if (auto ok = expand(catalogue, parts->first, parts->second, open, permissions); !ok) {
        return std::unexpected(ok.error());
      }
    }
    const auto grants = grants_for(capability);
    for (const auto& [key, permission] : permissions) {
      // The application's own commands have bare names; only plug-in commands are prefixed.
      const std::string prefix = key == kAppAclKey ? "" : "plugin:" + plugin_name(key) + "|";
      for (const auto& command : permission->allow) {
        // Grants are appended, so capabilities naming the same command add up. A capability with
        // local content and one URL that lists "core:window:allow-set-title" puts two grants under
        // "plugin:window|set_title", given a permission made from "set_title".
        auto& list = table.allowed[prefix + command];
        list.insert(list.end(), grants.begin(), grants.end());
      }
      for (const auto& command : permission->deny) {
        auto& list = table.denied[prefix + command];
        list.insert(list.end(), grants.begin(), grants.end());
      }
    }
  }
  // A capability for no content at all grants nothing; keep no empty entries.
  std::erase_if(table.allowed, [](const auto& entry) { return entry.second.empty(); });
  std::erase_if(table.denied, [](const auto& entry) { return entry.second.empty(); });
  // Must come before the move below, which gives the catalogue's contents away. The key's presence
  // alone sets the flag, even if its entry holds no permissions.
  table.app_manifest = find_plugin(catalogue, kAppAclKey) != nullptr;
  table.catalogue = std::move(catalogue);
  return table;
}

}  // namespace mirel::permissions
