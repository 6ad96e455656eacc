// The update server's answer: the manifest JSON, read into a release record.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/rfc3339.hpp"
#include "base/semver.hpp"
#include "net/url.hpp"

namespace mirel::update {

struct PlatformEntry {
  net::Url url;
  std::string signature;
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
};

// Reads a parsed manifest. Members are read in the byte order of their keys; the first one of a
// wrong type or with a bad version or URL ends the reading with that reader's message. Then a
// missing version, a bad "pub_date" and, in the dynamic form, a missing "url" or "signature"
// are reported, in that order. Any thread.
Result<UpdateManifest> read_manifest(const nlohmann::json& value);

// How a JSON value is named in a type error: "integer `5`", "string \"x\"", "map", ...
std::string describe_json(const nlohmann::json& value);

}  // namespace mirel::update
