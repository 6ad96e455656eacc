// The kind of package the program was installed from. A packaging step finds the marker text in
// the executable and overwrites its last three letters in place: DEB, RPM, APP (AppImage), MSI or
// NSS (NSIS). The program reads the marker as it is in memory, so a patched copy answers the
// patched kind without being rebuilt.
#pragma once

#include <string_view>

namespace mirel::commands {

inline constexpr std::size_t kBundleMarkerSize = 27;
inline constexpr std::string_view kBundleMarkerPrefix = "MIREL_PKG_BUNDLE_MARKER_";  // 24 bytes
inline constexpr std::string_view kShippedBundleMarker = "MIREL_PKG_BUNDLE_MARKER_UNK";

// "deb", "rpm", "appimage", "msi" or "nsis" for a marker with the prefix and one of the five
// suffixes; "app" for any other text.
std::string_view bundle_type_of(std::string_view marker);

// The kind this executable's marker names. any thread
std::string_view bundle_type();

}  // namespace mirel::commands
