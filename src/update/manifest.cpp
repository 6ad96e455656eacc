/*
 * Turns the parsed manifest JSON into typed records and reports the first problem as an error.
 * read_manifest() walks the members once, collecting them in optionals, and checks for required
 * fields only after the walk. Platform entries go through read_entry(), which is equally strict,
 * while read_deltas() serves both levels and drops what it cannot read. delta_from() later picks
 * from the resulting list.
 */
#include "update/manifest.hpp"

#include <fmt/format.h>

namespace mirel::update {
namespace {

// For the number 5 where text is needed this gives "invalid type: integer `5`, expected a string".
std::unexpected<Error> invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}

Result<std::optional<std::string>> optional_string(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

// An explicit null counts as absent, while an empty or malformed string goes to the URL parser and
// its error is passed on.
Result<std::optional<net::Url>> optional_url(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return invalid_type(value, "a URL string");
  auto url = net::Url::parse(value.get_ref<const std::string&>());
  if (!url) return std::unexpected(url.error());
  return std::move(*url);
}

Result<PlatformEntry> read_entry(const nlohmann::json& value) {
  if (!value.is_object()) return invalid_type(value, "struct PlatformEntry");
  std::optional<std::string> signature;
  std::optional<net::Url> url;
  std::vector<DeltaEntry> deltas;
  // Unknown keys are ignored, so a server may add members without breaking this reader.
  for (const auto& [key, member] : value.items()) {
    if (key == "signature") {
      if (!member.is_string()) return invalid_type(member, "a string");
      signature = member.get<std::string>();
    } else if (key == "url") {
      // Unlike in the dynamic form, null is refused here. optional_url() would accept it, so the
      // type is tested first.
      if (!member.is_string()) return invalid_type(member, "a URL string");
      auto parsed = optional_url(member);
      if (!parsed) return std::unexpected(parsed.error());
      url = std::move(*parsed);
    } else if (key == "deltas") {
      deltas = read_deltas(member);
    }
  }
  // With both fields absent, the missing `url` is the one reported.
  if (!url) return fail("missing field `url`");
  if (!signature) return fail("missing field `signature`");
  return PlatformEntry{std::move(*url), std::move(*signature), std::move(deltas)};
}

}  // namespace

std::vector<DeltaEntry> read_deltas(const nlohmann::json& value) {
  std::vector<DeltaEntry> deltas;
  if (!value.is_array()) return deltas;
  for (const auto& item : value) {
    if (!item.is_object()) continue;
    auto from = item.find("from");
    auto url = item.find("url");
    auto signature = item.find("signature");
    // The end() tests must come before the type tests, which dereference the iterators.
    if (from == item.end() || url == item.end() || signature == item.end() || !from->is_string() ||
        !url->is_string() || !signature->is_string()) {
      continue;
    }
    std::string_view text = from->get_ref<const std::string&>();
    while (text.starts_with('v')) text.remove_prefix(1);
    auto version = Version::parse(text);
    auto parsed_url = net::Url::parse(url->get_ref<const std::string&>());
    // A bad version or URL costs only this item; later ones are still read.
    if (!version || !parsed_url) continue;
    deltas.push_back({std::move(*version), std::move(*parsed_url), signature->get<std::string>()});
  }
  return deltas;
}

std::optional<DeltaSource> delta_from(const std::vector<DeltaEntry>& deltas,
                                      const Version& current) {
  // When several deltas start from the same version, the first in the list wins.
  for (const auto& delta : deltas) {
    if (delta.from == current) return DeltaSource{std::string(delta.url.href()), delta.signature};
  }
  return std::nullopt;
}

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string:
      // dump() supplies the quotes and escapes, so no backquotes are added as for numbers.
      return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    // Reached for nlohmann's binary and discarded values.
    default:
      return "unexpected value";
  }
}

Result<UpdateManifest> read_manifest(const nlohmann::json& value) {
  if (!value.is_object()) return invalid_type(value, "struct UpdateManifest");
  std::optional<Version> version;
  std::optional<std::string> notes, pub_date, signature;
  // The optional separates an absent map from an empty one: `"platforms": {}` still selects the
  // static form, and then no top-level `url` or `signature` is required.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<net::Url> url;
  std::vector<DeltaEntry> deltas;

  // nlohmann's objects are std::map: iteration is the byte order of the keys.
  for (const auto& [key, member] : value.items()) {
    // `name` is an alias of `version`. It sorts first, so a manifest with both takes the version
    // from `name` and then fails at `version` as a duplicate.
    if (key == "version" || key == "name") {
      if (version) return fail("duplicate field `version`");
      if (!member.is_string()) return invalid_type(member, "a string");
      std::string_view text = member.get_ref<const std::string&>();
      while (text.starts_with('v')) text.remove_prefix(1);
      auto parsed = Version::parse(text);
      if (!parsed) return std::unexpected(parsed.error());
      version = std::move(*parsed);
    } else if (key == "notes") {
      auto v = optional_string(member);
      if (!v) return std::unexpected(v.error());
      notes = std::move(*v);
    } else if (key == "pub_date") {
      auto v = optional_string(member);
      if (!v) return std::unexpected(v.error());
      pub_date = std::move(*v);
    } else if (key == "platforms") {
      // Null leaves `platforms` unset, so the manifest is treated as the dynamic form.
      if (member.is_null()) continue;
      if (!member.is_object()) return invalid_type(member, "a map");
      std::map<std::string, PlatformEntry> entries;
      for (const auto& [platform, entry] : member.items()) {
        auto read = read_entry(entry);
        // One bad entry fails the whole manifest, even when it belongs to another platform.
        if (!read) return std::unexpected(read.error());
        entries.emplace(platform, std::move(*read));
      }
      platforms = std::move(entries);
    } else if (key == "url") {
      auto v = optional_url(member);
      if (!v) return std::unexpected(v.error());
      url = std::move(*v);
    } else if (key == "signature") {
      auto v = optional_string(member);
      if (!v) return std::unexpected(v.error());
      signature = std::move(*v);
    } else if (key == "deltas") {
      deltas = read_deltas(member);
    }
  }

  if (!version) return fail("missing field `version`");
  std::optional<DateTime> date;
  // Parsed after the loop, so a wrong type in a later member, such as `url`, is reported before a
  // malformed date.
  if (pub_date) {
    auto parsed = DateTime::parse_rfc3339(*pub_date);
    if (!parsed) return fail("invalid value for `pub_date`: " + parsed.error().message);
    date = *parsed;
  }
  // Only the dynamic form needs these two. In the static form top-level values are still
  // type-checked and passed along when present.
  if (!platforms) {
    if (!url) return fail("the `url` field was not set on the updater response");
    if (!signature) return fail("the `signature` field was not set on the updater response");
  }
  return UpdateManifest{std::move(*version),  std::move(notes), date,
                        std::move(platforms), std::move(url),   std::move(signature),
                        std::move(deltas)};
}

}  // namespace mirel::update
