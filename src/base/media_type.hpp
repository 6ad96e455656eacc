#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirel {

// A media type as the MIME Sniffing standard parses it. Type, subtype and parameter names are
// ASCII lower case; parameter values keep their case, with quoting removed; the first of two
// parameters with the same name wins.
struct MediaType {
  std::string type, subtype;
  std::vector<std::pair<std::string, std::string>> parameters;

  std::string essence() const { return type + "/" + subtype; }  // "type/subtype"
  // The value of a parameter (name in lower case), or nullopt.
  std::optional<std::string_view> parameter(std::string_view name) const;
  // The standard's serialisation: values that are not all token characters are quoted.
  std::string serialize() const;
};

// nullopt when the text is not a media type. The input is read byte for byte, as a header value.
// Any thread.
std::optional<MediaType> parse_media_type(std::string_view input);

}  // namespace mirel
