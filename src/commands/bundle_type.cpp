#include "commands/bundle_type.hpp"

#include <array>
#include <string>
#include <utility>

namespace mirel::commands {

static_assert(kBundleMarkerPrefix.size() == 24);
static_assert(kShippedBundleMarker.size() == kBundleMarkerSize);

// Kept in the executable (never folded away) so that a packaging step can find and patch it. It
// is read through a volatile pointer: the compiler may not assume the shipped text.
extern "C" {
[[gnu::used]] volatile const char mirel_bundle_marker[kBundleMarkerSize + 1] =
    "MIREL_PKG_BUNDLE_MARKER_UNK";
}

std::string_view bundle_type_of(std::string_view marker) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kKinds{{
      {"DEB", "deb"},
      {"RPM", "rpm"},
      {"APP", "appimage"},
      {"MSI", "msi"},
      {"NSS", "nsis"},
  }};
  if (marker.size() != kBundleMarkerSize || !marker.starts_with(kBundleMarkerPrefix)) return "app";
  const std::string_view suffix = marker.substr(kBundleMarkerPrefix.size());
  for (const auto& [letters, kind] : kKinds) {
    if (suffix == letters) return kind;
  }
  return "app";
}

std::string_view bundle_type() {
  static const std::string marker = [] {
    std::string text(kBundleMarkerSize, '\0');
    for (std::size_t i = 0; i < kBundleMarkerSize; ++i) text[i] = mirel_bundle_marker[i];
    return text;
  }();
  return bundle_type_of(marker);
}

}  // namespace mirel::commands
