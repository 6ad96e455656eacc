// The update server's answer: the manifest JSON, read into a release record.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/rfc3339.hpp"
#include "base/semver.hpp"
#include "net/url.hpp"

namespace mirel::update {

// An update delta from one earlier version: applied to that version's installed folder it gives
// the release's folder (see delta.hpp).
struct DeltaEntry {
  Version from;  // leading 'v's removed
  net::Url url;
  std::string signature;
};

// What the download of a delta needs.
struct DeltaSource {
  std::string url;
  std::string signature;
};

struct PlatformEntry {
  net::Url url;
  std::string signature;
  std::vector<DeltaEntry> deltas;  // "deltas"; optional
};

struct UpdateManifest {
  Version version;  // leading 'v's removed
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Static form: platform key to entry. Without it the manifest is in the dynamic form and
  // `url` and `signature` are set.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<net::Url> url;
  std::optional<std::string> signature;
  std::vector<DeltaEntry> deltas;  // the dynamic form's "deltas"
};

// Reads a parsed manifest. Members are read in the byte order of their keys; the first one of a
// wrong type or with a bad version or URL ends the reading with that reader's message. Then a
// missing version, a bad "pub_date" and, in the dynamic form, a missing "url" or "signature"
// are reported, in that order. Any thread.
Result<UpdateManifest> read_manifest(const nlohmann::json& value);

// A "deltas" member: each well-formed item, in order. The deltas only save download time, so a
// malformed list or item is passed over (the full archive is downloaded) rather than failing
// the check. Any thread.
std::vector<DeltaEntry> read_deltas(const nlohmann::json& value);

// The delta whose "from" is `current`, if any. Any thread.
std::optional<DeltaSource> delta_from(const std::vector<DeltaEntry>& deltas,
                                      const Version& current);

// How a JSON value is named in a type error: "integer `5`", "string \"x\"", "map", ...
std::string describe_json(const nlohmann::json& value);

}  // namespace mirel::update
