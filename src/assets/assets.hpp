// Built-in assets: the compiled-in asset table (Brotli-compressed values behind a perfect hash
// made at build time by tools/gen), and the handler that serves them to web views under
// bridge://localhost. Platform-neutral: the backend hands requests in and responses out.
// The perfect hash (hash and displace) is written here rather than taken from a generator tool:
// the keys are known only inside tools/gen, and the same twenty lines must both build the table
// there and look keys up in the program, with one hash and one comparison per lookup.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/webview.hpp"

namespace mirel::assets {

// One stored asset. `key` starts with "/"; `compressed` is a Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  std::span<const std::string_view> csp_hashes;  // for HTML assets; empty when none
};

// Parameters of the perfect hash over the keys: slot = (f1 + d1 * f2 + d2) mod n, where
// (g, f1, f2) come from one hash of the key and (d1, d2) are the displacements of bucket g mod
// displacements.size().
struct PerfectHash {
  std::uint64_t seed = 0;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
};

// The three values one hash of `key` gives; shared by the builder and the lookup.
struct KeyHash {
  std::uint32_t g, f1, f2;
};
KeyHash hash_key(std::string_view key, std::uint64_t seed);

// Immutable and shared between threads without locks. The table views its data; storage is
// either static (the generated table) or owned by the table (tables built at run time, tests).
// Any thread.
class AssetTable {
 public:
  AssetTable() = default;
  // `entries` are in slot order of `hash`.
  AssetTable(std::span<const AssetEntry> entries, PerfectHash hash,
             std::span<const std::string_view> global_csp_hashes = {});

  // Compresses `assets` (key -> content) with Brotli at `quality` and builds the perfect hash.
  // Fails for a key that does not start with "/" or a duplicate key.
  static Result<AssetTable> build(std::vector<std::pair<std::string, std::string>> assets,
                                  int quality = 11);

  // Exact key; one hash and at most one comparison. Null on a miss.
  const AssetEntry* find(std::string_view key) const;

  // Decompresses an entry afresh; the error carries the decoder's text.
  static Result<std::string> decompress(const AssetEntry& entry);

  // find + decompress: the bytes, or nothing on a miss or a damaged value.
  std::optional<std::string> get(std::string_view key) const;

  std::span<const AssetEntry> entries() const { return entries_; }
  const PerfectHash& hash() const { return hash_; }
  std::span<const std::string_view> global_csp_hashes() const { return global_csp_hashes_; }

 private:
  struct Storage;
  std::span<const AssetEntry> entries_;
  PerfectHash hash_;
  std::span<const std::string_view> global_csp_hashes_;
  std::shared_ptr<const Storage> storage_;  // set for tables built at run time
};

// How assets are served: the configured extra headers by name (only the names of
// kExtraHeaderOrder are sent, in that order) and the content security policy, if any.
struct AssetPolicy {
  std::map<std::string, std::string, std::less<>> extra_headers;
  std::optional<std::string> content_security_policy;
};

inline constexpr std::array<std::string_view, 13> kExtraHeaderOrder = {
    "Access-Control-Allow-Credentials",
    "Access-Control-Allow-Headers",
    "Access-Control-Allow-Methods",
    "Access-Control-Expose-Headers",
    "Access-Control-Max-Age",
    "Cross-Origin-Embedder-Policy",
    "Cross-Origin-Opener-Policy",
    "Cross-Origin-Resource-Policy",
    "Permission-Policy",
    "Service-Worker-Allowed",
    "Timing-Allow-Origin",
    "X-Content-Type-Options",
    "Bridge-Custom-Header"};

// The scheme and origin the assets are served under.
inline constexpr std::string_view kScheme = "bridge";
inline constexpr std::string_view kOrigin = "bridge://localhost";

// Answers one request to the asset scheme from `request.url`, with "Access-Control-Allow-Origin"
// set to `request.window_origin`. Never fails: errors become 500 answers. Any thread.
platform::SchemeResponse answer_asset_request(const AssetTable& table, const AssetPolicy& policy,
                                              const platform::SchemeRequest& request);

// The window origin of a web view from the address it first loads: "null" for data: (and for
// an address that does not parse); otherwise scheme "://" host, plus ":" port when the address
// carries a port other than its scheme's default.
std::string window_origin(std::string_view first_address);

// The content type for an asset: ".svg" names are "image/svg+xml"; otherwise the type recognised
// from the leading bytes unless that is "text/plain" or nothing, then the name's extension.
std::string content_type_for(std::string_view name, std::string_view content);

}  // namespace mirel::assets
