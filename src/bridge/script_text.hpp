#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mirel::bridge {

// `text` inside a single-quoted JavaScript string literal: a backslash before every backslash
// and single quote. Line breaks are written as escapes too, because a raw one would end the
// literal (JSON allows them as whitespace). Any thread.
std::string single_quoted(std::string_view text);

// "JSON.parse('...')" for a JSON text.
std::string json_parse_call(std::string_view json_text);

struct TemplateValues {
  std::map<std::string, nlohmann::json, std::less<>> json;  // __TEMPLATE_{name}__
  std::map<std::string, std::string, std::less<>> raw;      // __RAW_{name}__
};

// Replaces every placeholder of `source`; a placeholder without a value is an error, so a
// script never reaches a page half filled. Any thread.
Result<std::string> fill_template(std::string_view source, const TemplateValues& values);

}  // namespace mirel::bridge
