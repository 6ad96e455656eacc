/*
 * Tests parsing, writing and ordering of semantic versions. Most checks go through one helper that
 * turns text into a version and reports a parse failure without stopping the test. Refusals are
 * compared by their exact message, and the ordering is given as pairs that are checked in both
 * directions.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace mirel {
namespace {

// Uses EXPECT because ASSERT needs a function that returns void. After a failed parse it returns a
// default version, so the caller goes on with a value and the test is still marked as failed.
Version v(const char* text) {
  auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed ? *parsed : Version{};
}

TEST(Version, ReadsTheFivePartsAndWritesThemBack) {
  auto x = v("1.20.300-rc.1.x-y+build.007.z");
  EXPECT_EQ(x.major, 1u);
  EXPECT_EQ(x.minor, 20u);
  EXPECT_EQ(x.patch, 300u);
  EXPECT_EQ(x.pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  // Build identifiers stay text, so "007" keeps its zeros; a pre-release number such as "01" is
  // refused in the next test.
  EXPECT_EQ(x.build, (std::vector<std::string>{"build", "007", "z"}));
  EXPECT_EQ(x.to_string(), "1.20.300-rc.1.x-y+build.007.z");
  // The largest 64-bit value, 2^64 - 1, still parses; one more is refused below.
  EXPECT_EQ(v("18446744073709551615.0.0").major, UINT64_MAX);
}

TEST(Version, RefusesWhatIsNotAVersion) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Version::parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

// Each row: the left version ranks strictly below the right one.
TEST(Version, PrecedenceTable) {
  // Numbers compare by value, so beta.2 is below beta.11, and they rank below identifiers with
  // letters. A pre-release ranks below its release whatever its build metadata. Build metadata
  // takes part in the order too: having none is lowest, and equal numbers are ranked by their
  // leading zeros, which gives 0, 00, 1, 01, 001, 2.
  const std::pair<const char*, const char*> below[] = {
      {"0.9.9", "1.0.0"},
      {"1.0.0", "1.0.1"},
      {"1.0.9", "1.1.0"},
      {"1.9.0", "1.10.0"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-1", "1.0.0-a"},
      {"1.0.0-B", "1.0.0-a"},
      {"1.0.0-rc.1+build.9", "1.0.0"},
      {"1.0.0", "1.0.0+0"},
      {"1.0.0+1", "1.0.0+2"},
      {"1.0.0+0", "1.0.0+00"},
      {"1.0.0+00", "1.0.0+1"},
      {"1.0.0+1", "1.0.0+01"},
      {"1.0.0+01", "1.0.0+001"},
      {"1.0.0+001", "1.0.0+2"},
      {"1.0.0+9", "1.0.0+10"},
      {"1.0.0+999", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+b"},
      {"1.0.0+a", "1.0.0+a.1"},
      {"1.0.0+build.5", "1.0.0+build.6"},
  };
  for (const auto& [low, high] : below) {
    SCOPED_TRACE(std::string(low) + " < " + high);
    EXPECT_LT(v(low), v(high));
    // Checking the reverse order and inequality as well catches a comparison that is not symmetric
    // or an equality that disagrees with it, for example one that ignores build metadata.
    EXPECT_GT(v(high), v(low));
    EXPECT_NE(v(low), v(high));
  }
  EXPECT_EQ(v("1.0.0-rc.1+b.2") <=> v("1.0.0-rc.1+b.2"), std::strong_ordering::equal);
}

}  // namespace
}  // namespace mirel
