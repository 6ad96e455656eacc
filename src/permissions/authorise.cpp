/*
 * Decides whether a bridge call may proceed and gives handlers the scope entries that belong to
 * it. Creation stores the grant table, then compiles its patterns into entries that point back at
 * the stored grants. A check classes the caller as local or remote, looks the command up among the
 * denials and then the allowances, and turns an empty result into a refusal where a grant is
 * required. The grants found can then be passed to a scope request, which parses the table's JSON
 * on first use and caches the type-erased result under a mutex.
 */
#include "permissions/authorise.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace mirel::permissions {

std::string refusal_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

namespace {

bool is_ipv4_text(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// A URL's domain: its host when that host is a name rather than an IP address.
std::optional<std::string_view> domain_of(const net::Url& url) {
  if (!url.has_host()) return std::nullopt;
  const std::string_view host = url.hostname();
  // A leading '[' marks an IPv6 literal, which has no domain.
  if (host.empty() || host.front() == '[') return std::nullopt;
  // Digits and dots count as an address only under special schemes such as http; under another
  // scheme the same text is kept as a name.
  if (url.is_special() && is_ipv4_text(host)) return std::nullopt;
  return host;
}

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

Authoriser::Authoriser(GrantTable table, LocalContent local)
    : table_(std::move(table)), custom_schemes_(std::move(local.custom_schemes)) {
  // A failed parse leaves the optional empty, since a constructor cannot return an error; `create`
  // tests it before anything dereferences it.
  if (auto url = net::Url::parse(local.asset_origin)) asset_origin_ = std::move(*url);
  if (local.frontend_url) {
    if (auto url = net::Url::parse(*local.frontend_url)) frontend_ = std::move(*url);
  }
  // With no frontend URL, or one that does not parse, the asset origin takes its place, so
  // `classify` can dereference `frontend_` without a test.
  if (!frontend_) frontend_ = asset_origin_;
}

Result<Authoriser::CompiledMap> Authoriser::compile(
    const std::map<std::string, std::vector<CommandGrant>>& grants) {
  CompiledMap out;
  for (const auto& [name, list] : grants) {
    std::vector<CompiledGrant> compiled;
    compiled.reserve(list.size());
    for (const auto& grant : list) {
      // Keeps the address of the grant inside the map passed in, so that map must outlive the
      // compiled result and its lists must not change.
      CompiledGrant entry{&grant, std::nullopt, {}, {}};
      if (grant.context == ContextKind::Remote) {
        auto pattern = net::UrlPattern::create(grant.url_pattern);
        if (!pattern) {
          return fail(fmt::format("invalid URL pattern {} for {}: {}", grant.url_pattern, name,
                                  pattern.error().message));
        }
        entry.pattern = std::move(*pattern);
      }
      for (const auto& text : grant.windows) {
        auto glob = Glob::compile(text);
        if (!glob)
          return fail(fmt::format("invalid window pattern {}: {}", text, glob.error().message));
        entry.windows.push_back(std::move(*glob));
      }
      for (const auto& text : grant.webviews) {
        auto glob = Glob::compile(text);
        if (!glob)
          return fail(fmt::format("invalid webview pattern {}: {}", text, glob.error().message));
        entry.webviews.push_back(std::move(*glob));
      }
      compiled.push_back(std::move(entry));
    }
    out.emplace(name, std::move(compiled));
  }
  return out;
}

Result<std::unique_ptr<Authoriser>> Authoriser::create(GrantTable table, LocalContent local) {
  // Copied because `local` is moved away on the next step and the failure message still needs the
  // text.
  const std::string asset_origin = local.asset_origin;
  std::unique_ptr<Authoriser> self(new Authoriser(std::move(table), std::move(local)));
  if (!self->asset_origin_) return fail("invalid asset origin " + asset_origin);
  // Compiles from the table held by the new object, not from the parameter, because the compiled
  // entries point into it.
  auto allowed = compile(self->table_.allowed);
  if (!allowed) return std::unexpected(allowed.error());
  auto denied = compile(self->table_.denied);
  if (!denied) return std::unexpected(denied.error());
  self->allowed_ = std::move(*allowed);
  self->denied_ = std::move(*denied);
  return self;
}

std::size_t Authoriser::NameHash::operator()(std::string_view name) const noexcept {
  constexpr std::uint64_t kMix = 0x9e3779b97f4a7c15u;
  // Seeding with the length gives "ab" and "ab" plus a zero byte different starting values,
  // although their zero-padded tails are equal.
  std::uint64_t hash = name.size() * kMix;
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    hash = std::rotl((hash ^ word) * kMix, 29);
  }
  // The last one to seven bytes go into a zeroed word, so nothing past the view is read. A 20-byte
  // name takes two full words and then a tail of four bytes.
  if (i < name.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + i, name.size() - i);
    hash = std::rotl((hash ^ word) * kMix, 29);
  }
  return static_cast<std::size_t>(hash ^ (hash >> 32));
}

CallOrigin Authoriser::classify(const net::Url& caller) const {
  // The custom schemes come first: the shell's own pages, the usual callers, need only that.
  const bool local =
      std::find(custom_schemes_.begin(), custom_schemes_.end(), caller.scheme()) !=
          custom_schemes_.end() ||
      (caller.scheme() == asset_origin_->scheme() &&
       domain_of(caller) == domain_of(*asset_origin_)) ||
      (caller.scheme() == frontend_->scheme() && caller.hostname() == frontend_->hostname() &&
       caller.has_host() == frontend_->has_host() && caller.port() == frontend_->port());
  if (local) return CallOrigin{ContextKind::Local, std::nullopt};
  return CallOrigin{ContextKind::Remote, caller};
}

// Kinds must agree first. A local grant then applies without looking at a URL, while a remote one
// needs its pattern to match the caller's address.
bool Authoriser::context_matches(const CompiledGrant& grant, const CallOrigin& origin) {
  if (grant.grant->context != origin.kind) return false;
  if (origin.kind == ContextKind::Local) return true;
  return grant.pattern && origin.url && grant.pattern->test(*origin.url);
}

// One match on either label is enough. An empty pattern list matches nothing, so a grant with
// neither windows nor webviews applies to no call.
bool Authoriser::labels_match(const CompiledGrant& grant, std::string_view webview,
                              std::string_view window) {
  const auto matches = [](const std::vector<Glob>& globs, std::string_view label) {
    return std::any_of(globs.begin(), globs.end(),
                       [&](const Glob& glob) { return glob.matches(label); });
  };
  return matches(grant.webviews, webview) || matches(grant.windows, window);
}

GrantRefs Authoriser::applying_grants(std::string_view command, const CallOrigin& origin,
                                      std::string_view webview_label,
                                      std::string_view window_label) const {
  GrantRefs out;
  // The empty test spares hashing the name when the table denies nothing.
  if (const auto denied = denied_.empty() ? denied_.end() : denied_.find(command);
      denied != denied_.end()) {
    for (const auto& grant : denied->second) {
      // A denial is decided by context alone: its window and webview patterns are not consulted,
      // and one match discards every allowance of the command.
      if (context_matches(grant, origin)) return out;
    }
  }
  const auto allowed = allowed_.find(command);
  if (allowed == allowed_.end()) return out;
  out.reserve(allowed->second.size());
  for (const auto& grant : allowed->second) {
    if (context_matches(grant, origin) && labels_match(grant, webview_label, window_label)) {
      out.push_back(grant.grant);
    }
  }
  return out;
}

Decision Authoriser::check(const CallSubject& subject) const {
  Decision decision;
  decision.origin = classify(subject.caller);
  decision.grants = applying_grants(subject.command, decision.origin, subject.webview_label,
                                    subject.window_label);
  // Remote callers and plug-in commands need a grant in any case. A local call to a bare command
  // name needs one only when the table has an application manifest.
  const bool checked = decision.origin.kind == ContextKind::Remote ||
                       subject.command.starts_with(kPluginPrefix) || table_.app_manifest;
  // An exempt call can end with no grants and no refusal, so callers must judge by `refusal`, not
  // by whether `grants` is empty.
  if (checked && subject.command != kChannelFetchCommand && decision.grants.empty()) {
    decision.refusal = refusal_text(subject.command);
  }
  return decision;
}

Result<std::vector<Authoriser::Erased>> Authoriser::command_scope_erased(
    std::span<const CommandGrant* const> grants, std::type_index type,
    const ErasedReader& read) const {
  std::vector<Erased> out;
  // Held while `read` runs as well, so a reader must not request a scope from this same object:
  // the mutex is not recursive.
  std::lock_guard lock(mutex_);
  for (const CommandGrant* grant : grants) {
    // Grants without a scope key add nothing. Two grants sharing a key each add its entries, so
    // the merged lists can hold repeats.
    if (!grant->scope_key) continue;
    const std::uint64_t key = *grant->scope_key;
    // The reader is not part of the cache key: a later request for the same key and type gets what
    // the first successful reader produced.
    const auto cached = command_cache_.find({key, type});
    if (cached != command_cache_.end()) {
      out.push_back(cached->second);
      continue;
    }
    const auto entry = table_.command_scopes.find(key);
    if (entry == table_.command_scopes.end()) {
      return fail(fmt::format("missing command scope for key {}", key));
    }
    auto parsed = read(entry->second);
    if (!parsed) return fail("error deserializing scope: " + parsed.error().message);
    // Cache and result share ownership of the same parsed lists. A failed parse returns earlier,
    // so it is not cached and the next request tries again.
    command_cache_.emplace(std::pair{key, type}, *parsed);
    out.push_back(std::move(*parsed));
  }
  return out;
}

// The cache is keyed by plug-in as well as by type: two plug-ins that read their global scope
// into the same type must each get their own entries.
Result<Authoriser::Erased> Authoriser::global_scope_erased(std::optional<std::string_view> plugin,
                                                           std::type_index type,
                                                           const ErasedReader& read) const {
  const std::string key(plugin.value_or(kAppAclKey));
  std::lock_guard lock(mutex_);
  const auto cached = global_cache_.find({key, type});
  if (cached != global_cache_.end()) return cached->second;
  static const ScopeValues kEmpty;
  const auto entry = table_.global_scopes.find(key);
  // A missing global scope is read as empty lists, unlike a missing command scope, which is an
  // error.
  auto parsed = read(entry == table_.global_scopes.end() ? kEmpty : entry->second);
  if (!parsed) return fail("error deserializing scope: " + parsed.error().message);
  global_cache_.emplace(std::pair{key, type}, *parsed);
  return std::move(*parsed);
}

}  // namespace mirel::permissions
