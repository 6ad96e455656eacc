// Command permissions: the permission catalogue (what permissions and sets exist per plug-in key),
// the grant table a capability resolves to, and the authorisation check that consults it.
// The catalogue and the grant table are made at build time by tools/gen; the program carries the
// result and never changes it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirel::permissions {

// Where a call comes from, or what content a grant is for.
enum class ContextKind { Local, Remote };

// One admission (or denial) of one command.
struct CommandGrant {
  ContextKind context = ContextKind::Local;
  std::string url_pattern;                 // Remote only: a URL Pattern string
  std::vector<std::string> windows;        // glob patterns over window labels
  std::vector<std::string> webviews;       // glob patterns over web-view labels
  std::optional<std::uint64_t> scope_key;  // entry of GrantTable::command_scopes

  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Scope entries, kept as JSON until a command asks for them in its own type.
struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  friend bool operator==(const ScopeValues&, const ScopeValues&) = default;
};

// One permission of a plug-in key: the command parts it allows or denies.
struct PermissionDef {
  std::string identifier;  // unique within its key, e.g. "allow-set-title"
  std::optional<std::string> description;
  std::vector<std::string> allow;  // command parts (after "|")
  std::vector<std::string> deny;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;

  friend bool operator==(const PermissionDef&, const PermissionDef&) = default;
};

// A named set of permissions. A member is local to the set's key ("allow-version") or, for sets
// of the "core" key, the full identifier of another key's set ("core:window:default").
struct PermissionSetDef {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // stored order

  friend bool operator==(const PermissionSetDef&, const PermissionSetDef&) = default;
};

struct PluginPermissions {
  std::optional<PermissionSetDef> default_set;
  std::map<std::string, PermissionDef> permissions;  // by local identifier
  std::map<std::string, PermissionSetDef> sets;      // named sets other than the default
  std::optional<nlohmann::json> global_scope_schema;

  friend bool operator==(const PluginPermissions&, const PluginPermissions&) = default;
};

// Ordered by construction: "core", "core:app", ..., "shell", "updater".
using PermissionCatalogue = std::vector<std::pair<std::string, PluginPermissions>>;

// Key of the global scope and catalogue entry of the application's own commands.
inline constexpr std::string_view kAppAclKey = "__app-acl__";

// The resolved permission set. Keys are compared byte for byte.
struct GrantTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // full command name -> grants
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;  // by plug-in key; kAppAclKey for the app
  bool app_manifest = false;
  PermissionCatalogue catalogue;

  friend bool operator==(const GrantTable&, const GrantTable&) = default;
};

// The capability a build grants from. Only what resolution needs is carried.
struct Capability {
  bool local = true;                     // grants for content served by the program
  std::vector<std::string> remote_urls;  // URL patterns of remote content it also covers
  std::vector<std::string> windows;      // glob patterns over window labels
  std::vector<std::string> webviews;     // glob patterns over web-view labels
  std::vector<std::string> permissions;  // permission or set identifiers, "key:name"
};

}  // namespace mirel::permissions
