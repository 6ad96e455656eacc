// Writing and updating the update manifest (the static form: one entry per platform key). Every
// value is checked with the shell's own readers before anything is written, so a manifest the
// tool writes is one the shell's check accepts.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace mirel::release {

// An update delta to the platform's new folder from an earlier version's.
struct DeltaInput {
  std::string from;  // the version it applies to
  std::string url;
  std::string signature_text;  // base64 of the delta's .sig file
};

struct PlatformInput {
  std::string key;  // e.g. "linux-x86_64" or "linux-x86_64-app"
  std::string url;
  std::string signature_text;  // base64 of the .sig file, as the manifest carries it
  std::vector<DeltaInput> deltas;
};

struct ManifestRequest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339; nullopt: now, or kept for the same version
  std::vector<PlatformInput> platforms;
  std::optional<std::string> public_key_text;  // the .pub file's text, when given
  bool new_key = false;       // allow signatures of another key than the manifest already carries
  std::int64_t now_unix = 0;  // the time written for "now"
};

// Platform keys the shell looks up: {os}-{arch} or {os}-{arch}-{bundle type}.
Result<void> check_platform_key(std::string_view key);

struct ManifestUpdate {
  nlohmann::json manifest;
  std::vector<std::string> dropped;  // platform keys of an older version, not carried over
};

// The manifest for `request`, starting from `existing` (the current file's JSON) when given:
// the same version keeps the other platforms, the date and the notes unless given again; another
// version starts the platform list afresh. Fails with a message that names the faulty input.
Result<ManifestUpdate> update_manifest(const std::optional<nlohmann::json>& existing,
                                       const ManifestRequest& request);

// The manifest file's text (two-space indentation, keys in byte order, final newline).
std::string manifest_text(const nlohmann::json& manifest);

}  // namespace mirel::release
