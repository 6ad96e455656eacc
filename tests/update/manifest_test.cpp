/*
 * Feeds JSON to read_manifest and compares the manifest it returns, or the exact text of its
 * error, with literals. Many cases pass text through one small helper that parses it first; those
 * that need a computed key, a huge value or an altered document build the JSON value themselves.
 * Two forms are covered: entries per platform under `platforms`, and a single url and signature at
 * the top level. Deltas read from the platform form are then handed to delta_from, which picks one
 * by the version it starts from. The tests share no state, so they can run in any order.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

namespace mirel::update {
namespace {

// Takes only well-formed JSON: with these arguments nlohmann's parse throws on a syntax error, so
// just the faults in the shape of a document come back as a Result.
Result<UpdateManifest> read(const char* text) {
  return read_manifest(nlohmann::json::parse(text));
}

TEST(Manifest, ReadsTheStaticForm) {
  // Both leading v's of "vv0.2.0" are dropped before the version is parsed. The unknown members
  // `x` and `extra` and the null top-level `url` must not fail the read.
  auto m = read(R"({"version":"vv0.2.0","notes":"Fixes","pub_date":"2024-05-01T08:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://u.example/a.tar.gz","signature":"c2ln","x":1},
                 "darwin-aarch64":{"url":"https://u.example/b.tar.gz","signature":"b3RoZXI="}},
    "url":null,"extra":[1,2]})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->version.to_string(), "0.2.0");
  EXPECT_EQ(m->notes, "Fixes");
  // Asserted, not expected, because the next line dereferences the optional.
  ASSERT_TRUE(m->pub_date);
  EXPECT_EQ(m->pub_date->hour, 8);
  ASSERT_TRUE(m->platforms);
  EXPECT_EQ(m->platforms->size(), 2u);
  EXPECT_EQ(m->platforms->at("linux-x86_64").url.href(), "https://u.example/a.tar.gz");
  EXPECT_EQ(m->platforms->at("linux-x86_64").signature, "c2ln");
}

TEST(Manifest, ReadsTheDynamicFormUnderEitherVersionName) {
  for (const char* key : {"version", "name"}) {
    SCOPED_TRACE(key);
    // The key is a variable here, so the object is built from pairs instead of text. `name` is
    // accepted in place of `version`, and the build suffix survives the round trip.
    auto m = read_manifest(
        nlohmann::json{{key, "1.0.0+build.1"}, {"url", "https://u.example/x"}, {"signature", "s"}});
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->version.to_string(), "1.0.0+build.1");
    EXPECT_EQ(m->url->href(), "https://u.example/x");
    // An unset `platforms` is what marks the dynamic form, as opposed to a map that is present but
    // empty.
    EXPECT_FALSE(m->platforms);
    EXPECT_FALSE(m->notes);
  }
}

// nlohmann::json keeps object members sorted, so faults surface in the order name, notes,
// platforms, url, version, whatever the order in the text. With {"name":"1.0.0","version":7} the
// name has already filled the version when `version` is reached, so the duplicate is reported and
// the 7 is not. A bad `pub_date` falls outside that order: it is reported only once a version is
// known to be there.
TEST(Manifest, ReportsTheFirstFaultInKeyOrderWithItsText) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;
  } cases[] = {
      {"not an object", "[1]", "invalid type: sequence, expected struct UpdateManifest"},
      {"name and version",
       R"({"name":"1.0.0","version":"1.0.0","url":"https://a/","signature":"s"})",
       "duplicate field `version`"},
      {"name read before version's bad value", R"({"name":"1.0.0","version":7})",
       "duplicate field `version`"},
      {"bad name reported before the duplicate", R"({"name":"x","version":"1.0.0"})",
       "unexpected character 'x' while parsing major version number"},
      {"version of the wrong type", R"({"version":1})",
       "invalid type: integer `1`, expected a string"},
      {"version not semver", R"({"version":"1.0"})",
       "unexpected end of input while parsing minor version number"},
      {"upper-case V is not stripped", R"({"version":"V1.0.0"})",
       "unexpected character 'V' while parsing major version number"},
      {"notes of the wrong type (before a bad version)", R"({"notes":true,"version":"x"})",
       "invalid type: boolean `true`, expected a string"},
      {"platforms of the wrong type", R"({"platforms":"x","version":"1.0.0"})",
       "invalid type: string \"x\", expected a map"},
      {"entry not an object", R"({"platforms":{"a":[]},"version":"1.0.0"})",
       "invalid type: sequence, expected struct PlatformEntry"},
      {"entry without url", R"({"platforms":{"a":{"signature":"s"}},"version":"1.0.0"})",
       "missing field `url`"},
      {"entry without signature", R"({"platforms":{"a":{"url":"https://a/"}},"version":"1.0.0"})",
       "missing field `signature`"},
      {"entry with a relative url",
       R"({"platforms":{"a":{"url":"/x","signature":"s"}},"version":"1.0.0"})",
       "relative URL without a base"},
      {"another platform's entry is validated too",
       R"({"platforms":{"linux-x86_64":{"url":"https://a/","signature":"s"},"z":{"url":1}},"version":"1.0.0"})",
       "invalid type: integer `1`, expected a URL string"},
      {"top-level url of the wrong type", R"({"url":2.5,"version":"1.0.0"})",
       "invalid type: floating point `2.5`, expected a URL string"},
      {"missing version", R"({"url":"https://a/","signature":"s"})", "missing field `version`"},
      {"missing version before a bad date", R"({"pub_date":"nope"})", "missing field `version`"},
      {"month 13", R"({"version":"1.0.0","pub_date":"2024-13-01T00:00:00Z","url":"https://a/"})",
       "invalid value for `pub_date`: month out of range"},
      {"dynamic without url or signature", R"({"version":"1.0.0"})",
       "the `url` field was not set on the updater response"},
      {"dynamic with null url", R"({"version":"1.0.0","url":null,"signature":"s"})",
       "the `url` field was not set on the updater response"},
      {"dynamic without signature", R"({"version":"1.0.0","url":"https://a/"})",
       "the `signature` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read(c.json);
    // The error may be read only when there is no manifest, so this has to stop the case.
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, c.message);
  }
}

TEST(Manifest, StaticFormIgnoresMissingTopLevelUrlAndSignature) {
  // A `platforms` map selects the static form even when it is empty, so the absent url and the
  // null signature are no fault here. The same document without `platforms` would fail on its url.
  auto m = read(R"({"version":"1.0.0","platforms":{},"signature":null})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE(m->platforms->empty());
}

TEST(Manifest, RawJsonKeepsTheLastOfARepeatedKeyAndSortsKeys) {
  // Pins the library behaviour that the fault order above rests on: `b` is given as 1 and then 2
  // and comes out once as 2, and the keys are sorted at both levels.
  auto json = nlohmann::json::parse(R"({"version":"1.0.0","b":1,"a":{"z":1,"y":2},"b":2})");
  EXPECT_EQ(json.dump(), R"({"a":{"y":2,"z":1},"b":2,"version":"1.0.0"})");
}

// Hostile shapes: deep nesting and huge members must neither crash nor be accepted as a release.
TEST(Manifest, SurvivesHostileShapes) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The false turns parse exceptions off, so a refusal by the parser shows as a discarded value.
  // If the parser does accept the nesting, the value is an array and read_manifest has to reject
  // it.
  auto parsed = nlohmann::json::parse(deep, nullptr, false);
  if (!parsed.is_discarded()) {
    EXPECT_FALSE(read_manifest(parsed));
  }
  // The notes are 8 << 20 = 8388608 characters and the signature is 1 << 20 = 1048576; both are
  // well formed, so the read succeeds and the notes keep their full length.
  nlohmann::json big = {{"version", "1.0.0"},
                        {"notes", std::string(8 << 20, 'n')},
                        {"url", "https://a/"},
                        {"signature", std::string(1 << 20, 's')}};
  auto m = read_manifest(big);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->notes->size(), 8u << 20);
}

// Deltas ride in a member that shells before them skip like any unknown member; a shell that
// reads them takes the well-formed items and passes over the rest without failing the check.
TEST(Manifest, DeltasAreOptionalAndMalformedOnesArePassedOver) {
  // Of the seven Linux items the first two are usable. The others have a bad version, a bad url,
  // no signature, or are not objects at all. The Darwin entry has an object where a list belongs,
  // which reads as no deltas.
  const char* text = R"({"version":"0.3.0",
    "platforms":{"linux-x86_64":{"url":"https://u.example/a.tar.gz","signature":"c2ln",
      "deltas":[{"from":"v0.2.0","url":"https://u.example/2-3.delta","signature":"ZA==","x":1},
                {"from":"0.1.0","url":"https://u.example/1-3.delta","signature":"ZQ=="},
                {"from":"not a version","url":"https://u.example/x","signature":"eA=="},
                {"from":"0.0.1","url":"not a url","signature":"eA=="},
                {"from":"0.0.2","url":"https://u.example/x"},
                ["0.0.3"], 5]},
      "darwin-aarch64":{"url":"https://u.example/b.tar.gz","signature":"b3RoZXI=",
                        "deltas":{"from":"0.2.0"}}}})";
  auto m = read(text);
  ASSERT_TRUE(m) << m.error().message;
  const auto& deltas = m->platforms->at("linux-x86_64").deltas;
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0].from.to_string(), "0.2.0");
  EXPECT_EQ(deltas[0].url.href(), "https://u.example/2-3.delta");
  EXPECT_EQ(deltas[0].signature, "ZA==");
  EXPECT_TRUE(m->platforms->at("darwin-aarch64").deltas.empty());

  // The starting version must match exactly, pre-release part included: 0.2.0 finds its delta,
  // while 0.2.1 and 0.2.0-beta find none, although 0.2.0 is close to both.
  auto from_2 = delta_from(deltas, *Version::parse("0.2.0"));
  ASSERT_TRUE(from_2);
  EXPECT_EQ(from_2->url, "https://u.example/2-3.delta");
  EXPECT_EQ(delta_from(deltas, *Version::parse("0.1.0"))->signature, "ZQ==");
  EXPECT_FALSE(delta_from(deltas, *Version::parse("0.2.1")));
  EXPECT_FALSE(delta_from(deltas, *Version::parse("0.2.0-beta")));

  // The same manifest as a shell without deltas reads it: every member it does not know skipped.
  auto plain = nlohmann::json::parse(text);
  // `entry` refers into `plain`, so the assignment changes the document itself. The unknown member
  // is nested here and null at the top level, to cover both depths.
  for (auto& [key, entry] : plain["platforms"].items()) entry["future"] = {{"deep", {1, 2}}};
  plain["future"] = nullptr;
  auto again = read_manifest(plain);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->platforms->at("linux-x86_64").url.href(), "https://u.example/a.tar.gz");

  // The dynamic form carries them at the top.
  auto dynamic = read(R"({"version":"0.3.0","url":"https://u.example/a.tar.gz","signature":"c2ln",
    "deltas":[{"from":"0.2.0","url":"https://u.example/2-3.delta","signature":"ZA=="}]})");
  ASSERT_TRUE(dynamic) << dynamic.error().message;
  ASSERT_EQ(dynamic->deltas.size(), 1u);
  EXPECT_EQ(dynamic->deltas[0].from.to_string(), "0.2.0");
}

}  // namespace
}  // namespace mirel::update
