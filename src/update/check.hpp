// The update check: ask each endpoint in turn for the manifest, pick this machine's entry and
// decide whether the release is newer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/rfc3339.hpp"
#include "base/stop_token.hpp"
#include "net/http_client.hpp"
#include "update/error.hpp"
#include "update/manifest.hpp"
#include "update/updater_plugin.hpp"

namespace mirel::update {

inline constexpr std::string_view kUserAgent = "bridge-plugin-updater/2.10.1";

// The words this build puts in endpoint templates and platform keys. On Linux "linux" and the
// architecture the program was compiled for ("x86_64", "aarch64"); on macOS "darwin".
struct PlatformWords {
  std::string target;
  std::string arch;
  std::string bundle_type;  // "app" unless a packaging step set another
};
PlatformWords build_platform();

// Largest manifest and archive bodies this build accepts (build settings
// MIREL_UPDATE_MAX_MANIFEST_BYTES and MIREL_UPDATE_MAX_DOWNLOAD_BYTES).
std::uint64_t default_max_manifest_bytes();
std::uint64_t default_max_download_bytes();

// Per-call options of one check.
struct CheckOptions {
  net::HeaderList headers;  // extra headers; a later value replaces an earlier one of that name
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;   // URL text, used for every scheme
  std::optional<std::string> target;  // platform-key override
  bool allow_downgrades = false;
};

// What the download needs from the check that produced the update.
struct DownloadSettings {
  net::HeaderList headers;  // the check's extra headers, without the Accept the check adds
  std::optional<std::string> proxy;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::string pubkey;
  std::uint64_t max_body_bytes = default_max_download_bytes();
  net::StallGuard stall;     // the check's
  std::string test_ca_file;  // tests only (see net::HttpClientOptions)
};

using MainThreadRunner = std::function<void(std::function<void()>)>;

// A newer release, ready to download. Copy it freely: nothing in it is shared.
struct PendingUpdate {
  std::string identifier;  // this build's: the new bundle's marker must name it
  std::string current_version;
  std::string version;  // the manifest's version as parsed ("v1.2.0" becomes "1.2.0")
  std::optional<DateTime> date;
  std::optional<std::string> notes;
  std::string target;  // the target word of the check: the override, else this build's
  std::string download_url;
  std::string signature;
  std::optional<DeltaSource> delta;  // the manifest's delta from the current version, if any
  bool allow_downgrades = false;     // the check's: the installation applies the same rule
  // The whole manifest as JSON text, written once from the parsed value (objects with their keys
  // in byte order, a repeated key with its last value): a text, not a tree, since a tree of a
  // manifest of small values takes twenty times the memory of its text for as long as the page
  // keeps the update.
  std::string raw_json = "null";
  DownloadSettings download;
  std::filesystem::path install_location;
  MainThreadRunner run_on_main_thread;  // for the installation
};

// What a check runs against: the plug-in's settings and this build's values.
struct CheckContext {
  UpdaterSettings settings;
  std::string identifier;  // this build's (MIREL_IDENTIFIER)
  std::string current_version;
  PlatformWords platform = build_platform();
  // The folder an update replaces, decided once when the application starts (see
  // running_install_location): after an update the running executable's path names a removed
  // work folder.
  UpdateResult<std::filesystem::path> install_location =
      std::unexpected(errors::install_location_unknown());
  MainThreadRunner run_on_main_thread;
  std::uint64_t max_manifest_bytes = default_max_manifest_bytes();
  std::uint64_t max_download_bytes = default_max_download_bytes();
  net::StallGuard stall;     // of the check and of the update's downloads
  std::string test_ca_file;  // tests only
};

// The version rule: a release is offered when it ranks above the installed version, or, with
// downgrades allowed, when it is not the same version in all five parts. Any thread.
bool offered_version(const Version& release, const Version& current, bool allow_downgrades);

// The install location of an executable: its folder, or, inside an application bundle's
// "Contents/MacOS", the bundle folder two levels up.
UpdateResult<std::filesystem::path> install_location_for(const std::filesystem::path& executable);
UpdateResult<std::filesystem::path> running_executable_path();
// The install location of the running executable. Call it once, at start-up.
UpdateResult<std::filesystem::path> running_install_location();

// The endpoint text with its template variables filled in (both spellings, braces first
// percent-encoded, then plain).
std::string fill_endpoint_template(std::string_view endpoint, std::string_view version,
                                   std::string_view target, std::string_view arch,
                                   std::string_view bundle_type);

// The manifest body as JSON: "error decoding response body" (an Http error) for a text that is
// not JSON or nests deeper than kMaxJsonDepth. Any thread.
UpdateResult<nlohmann::json> read_manifest_text(std::string_view body);

// Validates the extra headers and builds the check's header map (later value wins).
UpdateResult<net::HeaderList> check_header_map(const net::HeaderList& extra);

// What a manifest read from an endpoint offers this machine: the pending update, or none when
// its version is not newer (or, with downgrades allowed, the same). Fails as the check does on
// a missing platform entry. Any thread.
UpdateResult<std::optional<PendingUpdate>> offered_update(const CheckContext& context,
                                                          const CheckOptions& options,
                                                          const UpdateManifest& manifest,
                                                          const nlohmann::json& raw);

// Runs a check. Blocks on the network: call it on a thread of its own (see UpdateTasks).
// A stop request ends the current request as a transport failure. Any thread.
UpdateResult<std::optional<PendingUpdate>> check(const CheckContext& context,
                                                 const CheckOptions& options, StopToken stop = {});

}  // namespace mirel::update
