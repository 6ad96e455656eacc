// The bundle-type marker: its reading, and copies of an executable patched in place as a
// packaging step does.
#include "commands/bundle_type.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace mirel::commands {
namespace {

// Checks how marker text maps to a bundle kind, first directly through bundle_type_of, then end to
// end: the marker bytes in a copy of the probe executable are overwritten, the copy is run and its
// output compared. read_all and count_of establish that a binary holds the shipped marker exactly
// once, so the first match is the only place to patch. run collects what the copy prints.
TEST(BundleType, MarkerSuffixes) {
  const std::string prefix(kBundleMarkerPrefix);
  struct Case {
    std::string marker;
    const char* kind;
  };
  // The suffix must match exactly: lower case, one letter more or one less falls back to "app", as
  // do a changed prefix and an empty marker.
  for (const Case& c : std::initializer_list<Case>{
           {prefix + "DEB", "deb"},
           {prefix + "RPM", "rpm"},
           {prefix + "APP", "appimage"},
           {prefix + "MSI", "msi"},
           {prefix + "NSS", "nsis"},
           {std::string(kShippedBundleMarker), "app"},
           {prefix + "deb", "app"},
           {prefix + "DEBX", "app"},
           {prefix + "DE", "app"},
           {"XIREL_PKG_BUNDLE_MARKER_DEB", "app"},
           {"", "app"},
       }) {
    EXPECT_EQ(bundle_type_of(c.marker), c.kind) << c.marker;
  }
  EXPECT_EQ(bundle_type(), "app");
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count_of(const std::string& haystack, std::string_view needle) {
  std::size_t count = 0;
  // Moves on by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
  for (auto at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

std::string run(const std::string& program) {
  std::string out;
  // If the pipe cannot be opened the result is empty, which equals no expected kind.
  if (FILE* pipe = popen(program.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

TEST(BundleType, ThePackagingStepFindsTheMarkerOnceInTheShell) {
  EXPECT_EQ(count_of(read_all(MIREL_SHELL_PATH), kShippedBundleMarker), 1u);
}

TEST(BundleType, PatchedCopiesOfAnExecutableAnswerThePatchedKind) {
  const std::string original = read_all(MIREL_BUNDLE_PROBE);
  ASSERT_EQ(count_of(original, kShippedBundleMarker), 1u);
  const std::size_t at = original.find(kShippedBundleMarker);
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char dir_template[] = "/tmp/mirel-bundle.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  struct Case {
    std::string marker;
    const char* kind;
  };
  const std::string prefix(kBundleMarkerPrefix);
  for (const Case& c : std::initializer_list<Case>{
           {prefix + "DEB", "deb"},
           {prefix + "RPM", "rpm"},
           {prefix + "APP", "appimage"},
           {prefix + "MSI", "msi"},
           {prefix + "NSS", "nsis"},
           {prefix + "ZIP", "app"},
           {"MIREL_PKG_BUNDLE_MARKEX_DEB", "app"},
           {std::string(kShippedBundleMarker), "app"},
       }) {
    SCOPED_TRACE(c.marker);
    std::string patched = original;
    // Removes as many bytes as it inserts, so the file keeps its length and everything after the
    // marker its offset.
    patched.replace(at, c.marker.size(), c.marker);
    const std::string copy = dir + "/probe";
    // The temporary stream closes at the end of this statement; Linux refuses to execute a file
    // still open for writing.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << patched;
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    EXPECT_EQ(run(copy), c.kind);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mirel::commands
