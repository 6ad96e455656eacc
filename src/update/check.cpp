/*
 * Turns a list of endpoints into at most one update offer. A check validates the caller's headers,
 * proxy, install location and current version before any request, then asks the endpoints in order
 * until one yields a readable manifest. The body passes through a size-limited sink, a depth test
 * and the JSON parser before it is read as a manifest. The selection step then picks this
 * machine's entry, applies the version rule and copies what the download and installation need
 * into the result. No state is kept between checks: everything comes in through the context and
 * options.
 */
#include "update/check.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/json_text.hpp"
#include "base/semver.hpp"
#include "bridge/call.hpp"
#include "update/manifest.hpp"

#ifndef MIREL_UPDATE_BUNDLE_TYPE
#define MIREL_UPDATE_BUNDLE_TYPE ""
#endif
#ifndef MIREL_UPDATE_MAX_MANIFEST_BYTES
// 16 shifted left by 20 is 16,777,216 bytes (16 MiB); the build may define another value.
#define MIREL_UPDATE_MAX_MANIFEST_BYTES (16ull << 20)
#endif
#ifndef MIREL_UPDATE_MAX_DOWNLOAD_BYTES
#define MIREL_UPDATE_MAX_DOWNLOAD_BYTES (1ull << 30)
#endif

namespace mirel::update {
namespace {

// Escapes the plus sign, control bytes and everything from 0x7f up, because a raw plus in a query
// string is commonly decoded as a space: "1.2.0+5" becomes "1.2.0%2B5". The cast to unsigned
// matters where char is signed, since a byte such as 0xC3 would otherwise be negative and format
// wrongly.
std::string encode_version(std::string_view version) {
  std::string out;
  for (char ch : version) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '+' || c < 0x20 || c >= 0x7f) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends. The searched text must not be empty, as an empty one is
// found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Collects a manifest body; non-2xx and 204 answers are not read at all.
class ManifestSink final : public net::HttpSink {
 public:
  explicit ManifestSink(std::uint64_t limit) : limit_(limit) {}

  // The status is stored even when the body is declined, because the check decides from it whether
  // to try the next endpoint or to stop.
  bool on_head(const net::HttpResponseHead& head) override {
    status_ = head.status;
    return status_ >= 200 && status_ <= 299 && status_ != 204;
  }
  std::optional<std::string> on_chunk(std::span<const char> chunk) override {
    // Tested before appending, so the held body never exceeds the limit, whatever length the
    // server announced. With a limit of 10 and 8 bytes held, a chunk of 2 is taken and a chunk of
    // 3 is refused.
    if (body_.size() + chunk.size() > limit_) {
      return fmt::format("error decoding response body: the manifest is larger than {} bytes",
                         limit_);
    }
    body_.append(chunk.data(), chunk.size());
    return std::nullopt;
  }

  long status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  std::uint64_t limit_;
  long status_ = 0;
  std::string body_;
};

net::HttpClientOptions client_options(const CheckContext& context, const CheckOptions& options) {
  net::HttpClientOptions out;
  out.user_agent = std::string(kUserAgent);
  out.accept_invalid_certs = context.settings.dangerous_accept_invalid_certs;
  out.accept_invalid_hostnames = context.settings.dangerous_accept_invalid_hostnames;
  // The caller may pass any 64-bit unsigned number while the chrono count is signed; capping it at
  // the largest representable value keeps a huge timeout from turning negative.
  if (options.timeout_ms) {
    out.timeout = std::chrono::milliseconds(
        std::min<std::uint64_t>(*options.timeout_ms, std::chrono::milliseconds::max().count()));
  }
  out.proxy = options.proxy;
  out.max_redirects = 10;
  out.stall = context.stall;
  out.test_ca_file = context.test_ca_file;
  return out;
}

}  // namespace

// Every word is fixed by the preprocessor, so it describes the machine the program was compiled
// for, not the one it runs on. An architecture with no branch here stops the build instead of
// producing a key that no manifest has.
PlatformWords build_platform() {
  PlatformWords w;
#if defined(__APPLE__)
  w.target = "darwin";
#elif defined(_WIN32)
  w.target = "windows";
#else
  w.target = "linux";
#endif
#if defined(__x86_64__)
  w.arch = "x86_64";
#elif defined(__aarch64__)
  w.arch = "aarch64";
#elif defined(__i386__)
  w.arch = "i686";
#elif defined(__arm__)
  w.arch = "armv7";
#elif defined(__riscv)
  w.arch = "riscv64";
#else
#error "no update architecture word for this machine"
#endif
  w.bundle_type =
      std::string_view(MIREL_UPDATE_BUNDLE_TYPE).empty() ? "app" : MIREL_UPDATE_BUNDLE_TYPE;
  return w;
}

std::uint64_t default_max_manifest_bytes() {
  return MIREL_UPDATE_MAX_MANIFEST_BYTES;
}
std::uint64_t default_max_download_bytes() {
  return MIREL_UPDATE_MAX_DOWNLOAD_BYTES;
}

// A text nested exactly to the limit still passes; one level more is refused. Both failures are
// Http errors, and the check ends on them without asking another endpoint.
UpdateResult<nlohmann::json> read_manifest_text(std::string_view body) {
  // Copying or writing back a value recurses once per level: depth is bounded before parsing.
  if (json_depth(body, kMaxJsonDepth) > kMaxJsonDepth) {
    return fail_with(errors::http(fmt::format(
        "error decoding response body: JSON nested deeper than {} levels", kMaxJsonDepth)));
  }
  auto json = parse_json(body);
  if (!json) return fail_with(errors::http("error decoding response body"));
  return std::move(*json);
}

// With 1.2.0 installed, a release 1.3.0 is offered either way, 1.1.0 only with downgrades allowed,
// and 1.2.0 in neither case.
bool offered_version(const Version& release, const Version& current, bool allow_downgrades) {
  return allow_downgrades ? release != current : release > current;
}

UpdateResult<std::filesystem::path> running_executable_path() {
  std::error_code ec;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // asks for the size
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return fail_with(errors::io("cannot find the running executable"));
  }
  // Built from c_str() so that the path ends at the first null byte; the buffer was sized for the
  // terminator too, and using the whole string would put that byte into the path.
  auto path = std::filesystem::weakly_canonical(buffer.c_str(), ec);
#else
  // The kernel's link names the file this process was started from, independent of argv and the
  // working directory. Once that file is unlinked the link text gains a " (deleted)" suffix, one
  // more reason to resolve it early.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (ec) return fail_with(errors::io(ec.message()));
  return path;
}

UpdateResult<std::filesystem::path> running_install_location() {
  auto executable = running_executable_path();
  if (!executable) return std::unexpected(executable.error());
  return install_location_for(*executable);
}

// "/opt/mirel/bin" gives "/opt/mirel", while "/Applications/M.app/Contents/MacOS/m" gives
// "/Applications/M.app". The comparison with the parent is needed besides has_parent_path because
// the root directory counts as its own parent.
UpdateResult<std::filesystem::path> install_location_for(const std::filesystem::path& executable) {
  if (!executable.has_parent_path() || executable.parent_path() == executable) {
    return fail_with(errors::install_location_unknown());
  }
  std::filesystem::path parent = executable.parent_path();
  if (parent.native().find("Contents/MacOS") == std::string::npos) return parent;
  // Climbs from MacOS to Contents to the bundle folder. A relative "Contents/MacOS/m" runs out of
  // parents on the second step and is refused, since the bundle folder cannot be named.
  for (int up = 0; up < 2; ++up) {
    if (!parent.has_parent_path() || parent.parent_path() == parent) {
      return fail_with(errors::install_location_unknown());
    }
    parent = parent.parent_path();
  }
  return parent;
}

// Both spellings are replaced because a parsed URL's text may carry the braces percent-encoded.
// Only the version is escaped; the other words go in as given. For example
// "/{{target}}/{{arch}}/{{current_version}}" with linux, x86_64 and 1.2.0+5 becomes
// "/linux/x86_64/1.2.0%2B5".
std::string fill_endpoint_template(std::string_view endpoint, std::string_view version,
                                   std::string_view target, std::string_view arch,
                                   std::string_view bundle_type) {
  const std::string encoded = encode_version(version);
  std::string text(endpoint);
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", encoded);
  replace_all(text, "%7B%7Btarget%7D%7D", target);
  replace_all(text, "%7B%7Barch%7D%7D", arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", bundle_type);
  replace_all(text, "{{current_version}}", encoded);
  replace_all(text, "{{target}}", target);
  replace_all(text, "{{arch}}", arch);
  replace_all(text, "{{bundle_type}}", bundle_type);
  return text;
}

// The first invalid name or value refuses the whole list. A repeated name keeps the position and
// spelling of its first entry and takes the last value, so the result holds each name once.
UpdateResult<net::HeaderList> check_header_map(const net::HeaderList& extra) {
  net::HeaderList map;
  for (const auto& entry : extra) {
    const auto& [name, value] = entry;
    if (!net::valid_header_name(name)) return fail_with(errors::invalid_header_name());
    if (!net::valid_header_value(value)) return fail_with(errors::invalid_header_value());
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& kv) {
      return net::header_name_equals(kv.first, entry.first);
    });
    if (it != map.end()) {
      it->second = value;
    } else {
      map.emplace_back(name, value);
    }
  }
  return map;
}

// Callable without a preceding request, so it validates the headers, version and install location
// itself. The platform entry is looked up before the version verdict is used: a manifest lacking
// this machine's entry is an error even when its release is not newer.
UpdateResult<std::optional<PendingUpdate>> offered_update(const CheckContext& context,
                                                          const CheckOptions& options,
                                                          const UpdateManifest& manifest,
                                                          const nlohmann::json& raw) {
  auto headers = check_header_map(options.headers);
  if (!headers) return std::unexpected(headers.error());
  auto current = Version::parse(context.current_version);
  if (!current) return fail_with(errors::manifest(current.error().message));
  if (!context.install_location) return std::unexpected(context.install_location.error());
  const std::string target = options.target.value_or(context.platform.target);
  const bool newer = offered_version(manifest.version, *current, options.allow_downgrades);

  std::string download_url, signature;
  // Points into the manifest, so no list is copied. Each platform branch redirects it to the
  // chosen entry, which keeps the delta together with the archive and signature it belongs to.
  const std::vector<DeltaEntry>* deltas = &manifest.deltas;
  if (!manifest.platforms) {
    // Both fields are dereferenced untested: a manifest without a platforms table must carry a url
    // and a signature.
    download_url = std::string(manifest.url->href());
    signature = *manifest.signature;
  } else if (options.target) {
    // An override is the complete key: no architecture is appended and no other key is tried.
    auto it = manifest.platforms->find(*options.target);
    if (it == manifest.platforms->end()) {
      return fail_with(errors::platform_not_found(*options.target));
    }
    download_url = std::string(it->second.url.href());
    signature = it->second.signature;
    deltas = &it->second.deltas;
  } else {
    const std::string base = context.platform.target + "-" + context.platform.arch;
    // The more specific key comes first, for example "linux-x86_64-app" and then "linux-x86_64".
    // The first match wins, and the error lists both.
    const std::vector<std::string> keys = {base + "-" + context.platform.bundle_type, base};
    const PlatformEntry* chosen = nullptr;
    for (const auto& key : keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        chosen = &it->second;
        break;
      }
    }
    if (!chosen) return fail_with(errors::fallback_platforms_not_found(keys));
    download_url = std::string(chosen->url.href());
    signature = chosen->signature;
    deltas = &chosen->deltas;
  }
  if (!newer) return std::nullopt;

  PendingUpdate update;
  update.identifier = context.identifier;
  update.current_version = context.current_version;
  update.allow_downgrades = options.allow_downgrades;
  update.version = manifest.version.to_string();
  update.date = manifest.pub_date;
  update.notes = manifest.notes;
  update.target = target;
  update.download_url = std::move(download_url);
  update.signature = std::move(signature);
  update.delta = delta_from(*deltas, *current);
  update.raw_json = bridge::to_json_text(raw);
  update.raw_json.shrink_to_fit();  // written by appending: up to twice its length reserved
  update.download.headers = std::move(*headers);
  update.download.proxy = options.proxy;
  update.download.accept_invalid_certs = context.settings.dangerous_accept_invalid_certs;
  update.download.accept_invalid_hostnames = context.settings.dangerous_accept_invalid_hostnames;
  update.download.pubkey = context.settings.pubkey;
  update.download.max_body_bytes = context.max_download_bytes;
  update.download.stall = context.stall;
  update.download.test_ca_file = context.test_ca_file;
  update.install_location = *context.install_location;
  update.run_on_main_thread = context.run_on_main_thread;
  return update;
}

UpdateResult<std::optional<PendingUpdate>> check(const CheckContext& context,
                                                 const CheckOptions& options, StopToken stop) {
  auto headers = check_header_map(options.headers);
  if (!headers) return std::unexpected(headers.error());
  net::HeaderList request_headers = *headers;
  // Added only when the caller set no Accept of its own, and only to the request's copy of the
  // headers.
  if (std::none_of(request_headers.begin(), request_headers.end(),
                   [](const auto& kv) { return net::header_name_equals(kv.first, "Accept"); })) {
    request_headers.emplace_back("Accept", "application/json");
  }
  if (options.proxy) {
    if (auto proxy = net::Url::parse(*options.proxy); !proxy) {
      return fail_with(errors::url(proxy.error().message));
    }
  }
  if (context.settings.endpoints.empty()) return fail_with(errors::no_endpoints());

  if (!context.install_location) return std::unexpected(context.install_location.error());
  auto current = Version::parse(context.current_version);
  if (!current) return fail_with(errors::manifest(current.error().message));

  const std::string target = options.target.value_or(context.platform.target);
  const net::HttpClientOptions client = client_options(context, options);
  // Holds the latest failure that still lets the next endpoint be tried; it is reported only if no
  // later endpoint gives a manifest.
  std::optional<UpdateError> last_error;
  std::optional<UpdateManifest> manifest;
  nlohmann::json raw;

  for (const auto& endpoint : context.settings.endpoints) {
    std::string text = fill_endpoint_template(endpoint.href(), context.current_version, target,
                                              context.platform.arch, context.platform.bundle_type);
    auto url = net::Url::parse(text);
    if (!url) return fail_with(errors::url(url.error().message));

    ManifestSink sink(context.max_manifest_bytes);
    auto outcome = net::http_get(url->href(), request_headers, client, sink, stop);
    if (!outcome) {
      // Only a failure while sending moves on to the next endpoint. A setup failure or a broken
      // body ends the check at once.
      switch (outcome.error().stage) {
        case net::HttpError::Stage::Setup:
          return fail_with(errors::http(outcome.error().message));
        case net::HttpError::Stage::Send:
          last_error = errors::http(outcome.error().message);
          continue;
        case net::HttpError::Stage::Body:
          return fail_with(errors::http(outcome.error().message));
      }
    }
    // Another status, such as 404, skips the endpoint without recording an error. If every
    // endpoint answers so, the check ends with release_not_found; an earlier send failure would be
    // reported instead.
    if (sink.status() < 200 || sink.status() > 299) continue;
    // 204 is a valid answer meaning no update, so the remaining endpoints are not asked.
    if (sink.status() == 204) return std::nullopt;

    auto json = read_manifest_text(sink.body());
    if (!json) return std::unexpected(json.error());
    auto read = read_manifest(*json);
    if (!read) {
      last_error = errors::manifest(read.error().message);
      continue;
    }
    // Forgets failures of earlier endpoints; otherwise the test after the loop would return a
    // stale error despite a good manifest.
    last_error.reset();
    manifest = std::move(*read);
    raw = std::move(*json);
    break;
  }
  if (last_error) return fail_with(std::move(*last_error));
  if (!manifest) return fail_with(errors::release_not_found());

  return offered_update(context, options, *manifest, raw);
}

}  // namespace mirel::update
