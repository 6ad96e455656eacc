// The check every bridge call passes before a handler sees it: the caller is classed as local or
// remote content, the grants that apply to the call are found, and the call is refused when none
// applies. Command handlers obtain their scopes through the same object.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/glob.hpp"
#include "base/inline_vector.hpp"
#include "net/url.hpp"
#include "net/url_pattern.hpp"
#include "permissions/grant_table.hpp"

namespace mirel::permissions {

// The full name of the one command that passes the gate unchecked.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__BRIDGE_CHANNEL__|fetch";

// What a call's caller counts as; a remote origin carries the caller's address.
struct CallOrigin {
  ContextKind kind = ContextKind::Remote;
  std::optional<net::Url> url;  // Remote only
};

// What makes content local besides the asset protocol itself.
struct LocalContent {
  std::string asset_origin = "bridge://localhost";
  // The frontend setting when it is a URL; absent when it names a directory of built-in assets,
  // in which case the asset origin stands for it.
  std::optional<std::string> frontend_url;
  std::vector<std::string> custom_schemes;  // registered for the web views
};

struct CallSubject {
  std::string_view command;  // full name as sent
  const net::Url& caller;
  std::string_view webview_label;
  std::string_view window_label;
};

// Grants of the authoriser's table, which outlives every call it checks. A call has one or two
// applying grants: those are kept in place.
using GrantRefs = InlineVector<const CommandGrant*, 3>;

struct Decision {
  CallOrigin origin;
  GrantRefs grants;  // the applying grants
  std::optional<std::string> refusal;
};

template <class T>
struct ScopeLists {
  std::vector<T> allow;
  std::vector<T> deny;
};

// Reads one scope value into T with nlohmann's conversions; the failure carries the reader's
// text.
template <class T>
Result<T> read_scope_value(const nlohmann::json& value) {
  try {
    return value.get<T>();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Thread-safety: every member may be called from any thread. The compiled grant table is
// read-only after `create` and is read without a lock; one lock guards the scope caches and is
// held for one scope request, never while a handler runs.
class Authoriser {
 public:
  // Compiles every label glob and URL pattern of the table once.
  static Result<std::unique_ptr<Authoriser>> create(GrantTable table, LocalContent local);

  CallOrigin classify(const net::Url& caller) const;

  // The grants of `command` that apply to the caller; empty when none.
  GrantRefs applying_grants(std::string_view command, const CallOrigin& origin,
                            std::string_view webview_label, std::string_view window_label) const;

  // Classification, grants and the gate in one step.
  Decision check(const CallSubject& subject) const;

  // Allowed and denied scope entries of type T for a call's applying grants.
  template <class T>
  Result<ScopeLists<T>> command_scope(
      std::span<const CommandGrant> grants,
      Result<T> (*read)(const nlohmann::json&) = &read_scope_value<T>) const {
    GrantRefs refs;
    refs.reserve(grants.size());
    for (const auto& grant : grants) refs.push_back(&grant);
    return command_scope<T>(std::span<const CommandGrant* const>(refs), read);
  }
  template <class T>
  Result<ScopeLists<T>> command_scope(
      std::span<const CommandGrant* const> grants,
      Result<T> (*read)(const nlohmann::json&) = &read_scope_value<T>) const {
    auto parts = command_scope_erased(grants, typeid(T), eraser<T>(read));
    if (!parts) return std::unexpected(parts.error());
    ScopeLists<T> out;
    for (const auto& part : *parts) {
      const auto& lists = *static_cast<const ScopeLists<T>*>(part.get());
      out.allow.insert(out.allow.end(), lists.allow.begin(), lists.allow.end());
      out.deny.insert(out.deny.end(), lists.deny.begin(), lists.deny.end());
    }
    return out;
  }

  // Global scope entries of type T for a plug-in (absent: the application's own commands).
  template <class T>
  Result<ScopeLists<T>> global_scope(
      std::optional<std::string_view> plugin,
      Result<T> (*read)(const nlohmann::json&) = &read_scope_value<T>) const {
    auto part = global_scope_erased(plugin, typeid(T), eraser<T>(read));
    if (!part) return std::unexpected(part.error());
    return *static_cast<const ScopeLists<T>*>(part->get());
  }

  bool app_manifest() const { return table_.app_manifest; }

 private:
  struct CompiledGrant {
    const CommandGrant* grant;
    std::optional<net::UrlPattern> pattern;  // Remote grants
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
  };
  // Looked up by a view of the called name, without making a string of it.
  struct NameHash {
    using is_transparent = void;
    // Command names are short: mixed eight bytes at a time.
    std::size_t operator()(std::string_view name) const noexcept;
  };
  using CompiledMap =
      std::unordered_map<std::string, std::vector<CompiledGrant>, NameHash, std::equal_to<>>;
  using Erased = std::shared_ptr<const void>;
  using ErasedReader = std::function<Result<Erased>(const ScopeValues&)>;

  Authoriser(GrantTable table, LocalContent local);
  Authoriser(const Authoriser&) = delete;
  Authoriser& operator=(const Authoriser&) = delete;
  static Result<CompiledMap> compile(const std::map<std::string, std::vector<CommandGrant>>&);
  static bool context_matches(const CompiledGrant& grant, const CallOrigin& origin);
  static bool labels_match(const CompiledGrant& grant, std::string_view webview,
                           std::string_view window);

  template <class T>
  static ErasedReader eraser(Result<T> (*read)(const nlohmann::json&)) {
    return [read](const ScopeValues& values) -> Result<Erased> {
      auto lists = std::make_shared<ScopeLists<T>>();
      for (const auto& value : values.allow) {
        auto parsed = read(value);
        if (!parsed) return std::unexpected(parsed.error());
        lists->allow.push_back(std::move(*parsed));
      }
      for (const auto& value : values.deny) {
        auto parsed = read(value);
        if (!parsed) return std::unexpected(parsed.error());
        lists->deny.push_back(std::move(*parsed));
      }
      return Erased(std::move(lists));
    };
  }

  Result<std::vector<Erased>> command_scope_erased(std::span<const CommandGrant* const> grants,
                                                   std::type_index type,
                                                   const ErasedReader& read) const;
  Result<Erased> global_scope_erased(std::optional<std::string_view> plugin, std::type_index type,
                                     const ErasedReader& read) const;

  const GrantTable table_;
  // Filled by `create`, read-only after: lookups take no lock.
  CompiledMap allowed_;
  CompiledMap denied_;
  std::optional<net::Url> asset_origin_;
  std::optional<net::Url> frontend_;
  std::vector<std::string> custom_schemes_;

  mutable std::mutex mutex_;  // guards the two caches
  mutable std::map<std::pair<std::uint64_t, std::type_index>, Erased> command_cache_;
  mutable std::map<std::pair<std::string, std::type_index>, Erased> global_cache_;
};

// "Command {name} not allowed by ACL"
std::string refusal_text(std::string_view command);

}  // namespace mirel::permissions
