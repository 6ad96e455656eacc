// The marker texts an application folder carries: the Linux marker file's lines and a macOS
// bundle's Info.plist, as the packaging steps write them and as a hostile archive might.
#include "update/bundle_marker.hpp"

#include <gtest/gtest.h>

#include "platform/macos_rules.hpp"

namespace mirel::update {
namespace {

// Feeds marker texts to the two parsers and compares what they read, flattened by shown to
// "identifier version" or "none" so that each table row can hold plain strings. Both tests pair
// handwritten texts with a round trip, in which the program's own writer makes the text and the
// parser reads it back. A text counts only if it yields both an identifier and a version.
std::string shown(const std::optional<BundleMarker>& marker) {
  return marker ? marker->identifier + " " + marker->version : "none";
}

TEST(BundleMarker, MarkerFileLines) {
  struct Case {
    const char* text;
    const char* read;
  };
  // Keyed lines may come in either order, with spaces round the equals sign, CRLF ends and unknown
  // keys between them. A key with an empty value counts as missing, and the keyless form is
  // accepted only as a single line.
  const std::vector<Case> cases = {
      {"identifier=com.example.mirel\nversion=0.2.0\n", "com.example.mirel 0.2.0"},
      {"version = 0.2.0\r\nidentifier = com.example.mirel\r\n", "com.example.mirel 0.2.0"},
      {"channel=beta\nidentifier=a.b\nversion=1.0.0+7\n", "a.b 1.0.0+7"},
      {"identifier=a.b\nversion=1.0.0\nversion=2.0.0\n", "a.b 2.0.0"},  // the last one counts
      {"com.example.mirel 0.1.0\n", "com.example.mirel 0.1.0"},  // what earlier releases wrote
      {"", "none"},
      {"identifier=a.b\n", "none"},
      {"version=1.0.0\n", "none"},
      {"identifier=\nversion=1.0.0\n", "none"},
      {"com.example.mirel\n", "none"},
      {"com.example.mirel 0.1.0\nsecond line\n", "none"},
      {"com.example.mirel 0.1.0\nversion=9.0.0\n", "none"},  // keyed lines rule, no identifier
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown(parse_marker_text(c.text)), c.read);
  }
  // The hyphen and the dots of a pre-release version must survive writing and reading.
  const BundleMarker written{"com.example.mirel", "0.3.0-rc.1"};
  EXPECT_EQ(shown(parse_marker_text(marker_text(written))), "com.example.mirel 0.3.0-rc.1");
}

TEST(BundleMarker, InfoPlistAsTheBundleStepWritesIt) {
  platform::macos::BundleInfo info{.identifier = "com.example.mirel",
                                   .name = "Mirel",
                                   .display_name = "Mirel & Co",
                                   .executable = "Mirel",
                                   .version = "0.2.0"};
  EXPECT_EQ(shown(parse_info_plist(platform::macos::info_plist(info))), "com.example.mirel 0.2.0");
  // These characters are markup in XML, so the identifier comes back whole only if the writer
  // escapes them and the parser undoes it.
  info.identifier = "com.example.<&>";
  EXPECT_EQ(shown(parse_info_plist(platform::macos::info_plist(info))), "com.example.<&> 0.2.0");

  struct Case {
    const char* text;
    const char* read;
  };
  // A value that is not a string, an unknown entity or an unclosed element gives no marker at all,
  // rather than a partly read one.
  const std::vector<Case> cases = {
      {"<key>CFBundleIdentifier</key><string>a.b</string>"
       "<key>CFBundleShortVersionString</key><string>1.0.0</string>",
       "a.b 1.0.0"},
      // Two versions that disagree name no version.
      {"<key>CFBundleIdentifier</key><string>a.b</string>"
       "<key>CFBundleShortVersionString</key><string>1.0.0</string>"
       "<key>CFBundleVersion</key><string>0.9.0</string>",
       "none"},
      {"<key>CFBundleIdentifier</key><string>a.b</string>", "none"},
      {"<key>CFBundleIdentifier</key><integer>1</integer>"
       "<key>CFBundleShortVersionString</key><string>1.0.0</string>",
       "none"},
      {"<key>CFBundleIdentifier</key><string>a&bogus;b</string>"
       "<key>CFBundleShortVersionString</key><string>1.0.0</string>",
       "none"},
      {"<key>CFBundleIdentifier</key><string>a.b"
       "<key>CFBundleShortVersionString</key>",
       "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown(parse_info_plist(c.text)), c.read);
  }
}

}  // namespace
}  // namespace mirel::update
