// The one error type of the self-update, and the one place that writes its texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::update {

enum class UpdateErrorKind {
  NoEndpoints,
  ReleaseNotFound,
  PlatformNotFound,
  FallbackPlatformsNotFound,
  InstallLocationUnknown,
  InsecureEndpoint,
  InvalidHeaderName,
  InvalidHeaderValue,
  DateFormat,
  DownloadStatus,
  SignatureText,
  SignatureBase64,
  SignatureCheck,
  Manifest,
  Url,
  Http,
  Io,
};

// Thread-safety: a plain value; any thread.
struct UpdateError {
  UpdateErrorKind kind;
  std::string message;  // the text a page receives

  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

template <class T>
using UpdateResult = std::expected<T, UpdateError>;

namespace errors {

UpdateError no_endpoints();
UpdateError release_not_found();
UpdateError platform_not_found(std::string_view key);
UpdateError fallback_platforms_not_found(const std::vector<std::string>& keys);
UpdateError install_location_unknown();
UpdateError insecure_endpoint();
UpdateError invalid_header_name();
UpdateError invalid_header_value();
UpdateError date_format();
UpdateError download_status(long status);
UpdateError signature_text(std::string_view text);
UpdateError signature_base64(std::string message);  // the decoder's text
UpdateError manifest(std::string message);          // the JSON or version reader's text
UpdateError url(std::string message);               // the URL parser's text
UpdateError http(std::string message);              // the HTTP client's text
UpdateError io(std::string message);

// The installation's own failures (all of kind Io).
UpdateError install_failed();  // the privileged replacement was refused or failed
UpdateError stopped();         // the application exits: the update was not put in place
UpdateError not_an_app_folder(std::string_view location);
UpdateError archive_not_an_app_folder();
// The new folder's marker (bundle_marker.hpp) refused; `where` is "The update archive" or "The
// update delta".
UpdateError marker_unreadable(std::string_view where);
UpdateError marker_of_another_app(std::string_view where, std::string_view found,
                                  std::string_view expected);
UpdateError marker_of_another_version(std::string_view where, std::string_view found,
                                      std::string_view announced);
UpdateError marker_not_newer(std::string_view where, std::string_view found,
                             std::string_view current);
// The location was installed by a system package (`package`): updates come from the package
// manager.
UpdateError owned_by_package_manager(std::string_view location, std::string_view package);

// The minisign failures.
UpdateError invalid_encoding();
UpdateError unsupported_algorithm();
UpdateError key_id_mismatch();
UpdateError verification_failed();

}  // namespace errors

inline std::unexpected<UpdateError> fail_with(UpdateError e) {
  return std::unexpected<UpdateError>(std::move(e));
}

}  // namespace mirel::update
