#include <fmt/format.h>

#include <algorithm>

#include "gen.hpp"
#include "permissions/resolve.hpp"

namespace mirel::gen {
namespace {

using nlohmann::json;

// A C++ string literal for arbitrary bytes. Octal escapes always take three digits, so the next
// character can never be read as part of one.
std::string literal(std::string_view bytes) {
  std::string out = "std::string_view(\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:03o}", c);
    }
  }
  out += fmt::format("\", {})", bytes.size());
  return out;
}

std::string text(std::string_view s) {
  return fmt::format("std::string({})", literal(s));
}

std::string texts(const std::vector<std::string>& list) {
  std::string out = "{";
  for (const auto& s : list) out += text(s) + ", ";
  return out + "}";
}

std::string json_value(const json& value) {
  return fmt::format("nlohmann::json::parse({})", literal(value.dump()));
}

std::string json_values(const std::vector<json>& list) {
  std::string out = "std::vector<nlohmann::json>{";
  for (const auto& v : list) out += json_value(v) + ", ";
  return out + "}";
}

template <class T, class F>
std::string optional(const std::optional<T>& value, F&& emit) {
  return value ? emit(*value) : "std::nullopt";
}

std::string grant(const permissions::CommandGrant& g) {
  return fmt::format(
      "permissions::CommandGrant{{permissions::ContextKind::{}, {}, {}, {}, {}}}",
      g.context == permissions::ContextKind::Local ? "Local" : "Remote", text(g.url_pattern),
      texts(g.windows), texts(g.webviews),
      optional(g.scope_key, [](std::uint64_t k) { return fmt::format("std::uint64_t{{{}}}", k); }));
}

// Grants are emitted once each into a pool; the allowed and denied tables become rows of
// (command name, pool index) that a loop replays. A giant initialiser would cost the compiler
// far more than the data is worth.
std::string grant_rows(const char* name,
                       const std::map<std::string, std::vector<permissions::CommandGrant>>& table,
                       std::vector<permissions::CommandGrant>& pool) {
  std::string out =
      fmt::format("  static constexpr std::pair<std::string_view, std::size_t> {}[] = {{\n", name);
  bool any = false;
  for (const auto& [command, list] : table) {
    for (const auto& g : list) {
      auto it = std::find(pool.begin(), pool.end(), g);
      if (it == pool.end()) it = pool.insert(pool.end(), g);
      out += fmt::format("      {{{}, {}}},\n", literal(command), it - pool.begin());
      any = true;
    }
  }
  if (!any)
    return fmt::format(
        "  static constexpr std::span<const std::pair<std::string_view, std::size_t>> {}{{}};\n",
        name);
  return out + "  };\n";
}

std::string scope_values(const permissions::ScopeValues& v) {
  return fmt::format("permissions::ScopeValues{{{}, {}}}", json_values(v.allow),
                     json_values(v.deny));
}

std::string set_def(const permissions::PermissionSetDef& set) {
  return fmt::format("permissions::PermissionSetDef{{{}, {}, {}}}", text(set.identifier),
                     text(set.description), texts(set.permissions));
}

// Every permission of a key follows the catalogue rule, so a key is emitted as its commands and
// its default set's members, and rebuilt with the same rule. Anything the rule does not make
// (named sets, a scope schema) is emitted as it stands.
Result<std::string> plugin(const permissions::PluginPermissions& p) {
  std::vector<std::string> commands;
  for (const auto& [id, def] : p.permissions) {
    if (id.starts_with("allow-") && def.allow.size() == 1) commands.push_back(def.allow[0]);
  }
  std::vector<std::string> members;
  if (p.default_set) members = p.default_set->permissions;
  auto rebuilt = permissions::make_plugin_permissions(commands, members);
  if (rebuilt.permissions != p.permissions ||
      (p.default_set &&
       (p.default_set->identifier != "default" || !p.default_set->description.empty()))) {
    return fail("catalogue entry does not follow the catalogue rule");
  }
  std::string out =
      fmt::format("permissions::make_plugin_permissions(std::vector<std::string>{}, {})",
                  texts(commands), texts(members));
  if (!p.default_set) out = fmt::format("without_default({})", out);
  if (p.sets.empty() && !p.global_scope_schema) return out;
  std::string sets = "{";
  for (const auto& [id, def] : p.sets) sets += fmt::format("{{{}, {}}}, ", text(id), set_def(def));
  sets += "}";
  return fmt::format("with_extras({}, {}, {})", out, sets,
                     optional(p.global_scope_schema, json_value));
}

std::string bytes_array(const char* name, std::span<const std::uint8_t> bytes) {
  std::string out = fmt::format("constexpr std::uint8_t {}[] = {{", name);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += fmt::format("{}{},", i % 24 == 0 ? "\n    " : "", bytes[i]);
  }
  return out + "\n};\n";
}

}  // namespace

Result<std::string> emit_source(const Model& model) {
  std::string out =
      "// Generated by tools/gen from app/ and the built-in assets. Do not edit.\n"
      "#include <cstdint>\n#include <nlohmann/json.hpp>\n#include <optional>\n"
      "#include <span>\n#include <string>\n#include <string_view>\n#include <utility>\n#include "
      "<vector>\n\n"
      "#include \"config/generated.hpp\"\n#include \"permissions/resolve.hpp\"\n\n"
      "namespace mirel::config::generated {\nnamespace {\n\n"
      "[[maybe_unused]] permissions::PluginPermissions "
      "without_default(permissions::PluginPermissions p) {\n"
      "  p.default_set.reset();\n  return p;\n}\n"
      "[[maybe_unused]] permissions::PluginPermissions with_extras(permissions::PluginPermissions "
      "p,\n"
      "    std::map<std::string, permissions::PermissionSetDef> sets, "
      "std::optional<nlohmann::json> schema) {\n"
      "  p.sets = std::move(sets);\n  p.global_scope_schema = std::move(schema);\n  return "
      "p;\n}\n\n";

  const auto entries = model.assets.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += bytes_array(fmt::format("kAsset{}", i).c_str(), entries[i].compressed);
  }
  if (!entries.empty()) {
    out += "constexpr assets::AssetEntry kAssetEntries[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out += fmt::format("    {{{}, kAsset{}, {{}}}},\n", literal(entries[i].key), i);
    }
    out += "};\nconstexpr std::pair<std::uint32_t, std::uint32_t> kDisplacements[] = {\n";
    for (const auto& [d1, d2] : model.assets.hash().displacements) {
      out += fmt::format("    {{{}u, {}u}},\n", d1, d2);
    }
    out += "};\n";
  }
  out += "\n}  // namespace\n\n";

  out +=
      "const std::string_view kConfigDocument = " + literal(model.config_document.dump()) + ";\n\n";

  out += "const IconRgba kDefaultIcon = {";
  for (std::size_t i = 0; i < model.icon.size(); ++i) {
    out += fmt::format("{}{},", i % 24 == 0 ? "\n    " : "", model.icon[i]);
  }
  out += "\n};\n\n";

  const auto& p = model.package;
  out += fmt::format(
      "PackageInfo package_info() {{\n  return PackageInfo{{{}, {}, {}, {}, {}}};\n}}\n\n",
      text(p.name), text(p.version), text(p.authors), text(p.description), text(p.package_name));

  out += "const assets::AssetTable& asset_table() {\n";
  if (entries.empty()) {
    out += "  static const assets::AssetTable table;\n";
  } else {
    out += fmt::format(
        "  static const assets::AssetTable table(kAssetEntries, "
        "assets::PerfectHash{{{}ULL, kDisplacements}});\n",
        model.assets.hash().seed);
  }
  out += "  return table;\n}\n\n";

  const auto& g = model.grants;
  std::vector<permissions::CommandGrant> pool;
  const std::string allowed = grant_rows("kAllowed", g.allowed, pool);
  const std::string denied = grant_rows("kDenied", g.denied, pool);
  out += "permissions::GrantTable grant_table() {\n  permissions::GrantTable table;\n";
  out += allowed + denied;
  out += "  const permissions::CommandGrant pool[] = {\n";
  for (const auto& grant_value : pool) out += "      " + grant(grant_value) + ",\n";
  if (pool.empty()) out += "      permissions::CommandGrant{},\n";  // no zero-length arrays
  out += "  };\n";
  out +=
      "  for (const auto& [name, index] : kAllowed) "
      "table.allowed[std::string(name)].push_back(pool[index]);\n";
  out +=
      "  for (const auto& [name, index] : kDenied) "
      "table.denied[std::string(name)].push_back(pool[index]);\n";
  for (const auto& [key, values] : g.command_scopes) {
    out += fmt::format("  table.command_scopes.emplace({}ULL, {});\n", key, scope_values(values));
  }
  for (const auto& [key, values] : g.global_scopes) {
    out += fmt::format("  table.global_scopes.emplace({}, {});\n", text(key), scope_values(values));
  }
  out += fmt::format("  table.app_manifest = {};\n", g.app_manifest ? "true" : "false");
  out += fmt::format("  table.catalogue.reserve({});\n", g.catalogue.size());
  for (const auto& [key, plugin_permissions] : g.catalogue) {
    auto entry = plugin(plugin_permissions);
    if (!entry) return fail(fmt::format("{}: {}", key, entry.error().message));
    out += fmt::format("  table.catalogue.emplace_back({},\n      {});\n", text(key), *entry);
  }
  out += "  return table;\n}\n\n}  // namespace mirel::config::generated\n";
  return out;
}

}  // namespace mirel::gen
