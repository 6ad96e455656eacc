// Loading the web-platform-tests data files in place.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace mirel::net::testing {

// The data contains lone UTF-16 surrogate escapes, which a JS engine turns into U+FFFD when it
// converts the string for URL or URL Pattern; the JSON reader rejects them, so do the same
// replacement on the text first.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](std::size_t i, unsigned& v) {
    if (i + 4 > text.size()) return false;
    v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      const char c = text[k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= unsigned(c - 'A' + 10);
      else
        return false;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    unsigned v = 0;
    if (text[i + 1] == 'u' && hex4(i + 2, v) && v >= 0xd800 && v <= 0xdfff) {
      unsigned low = 0;
      if (v <= 0xdbff && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
          hex4(i + 8, low) && low >= 0xdc00 && low <= 0xdfff) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out.append("\\uFFFD");
        i += 5;
      }
      continue;
    }
    out.append(text, i, 2);
    ++i;
  }
  return out;
}

// Reads `name` from the data folder; skips the calling test when the folder is missing.
inline std::optional<nlohmann::json> load_wpt(const std::string& name) {
  const std::string path = std::string(MIREL_WPT_DIR) + "/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream buffer;
  buffer << file.rdbuf();
  auto json = nlohmann::json::parse(replace_lone_surrogates(buffer.str()), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

#define MIREL_LOAD_WPT(var, name)                                                               \
  auto var##_opt = ::mirel::net::testing::load_wpt(name);                                       \
  if (!var##_opt) {                                                                             \
    GTEST_SKIP() << "web-platform-tests data not found or unreadable: " << MIREL_WPT_DIR << "/" \
                 << name << " (set MIREL_WPT_DIR to the folder holding it)";                    \
  }                                                                                             \
  const nlohmann::json& var = *var##_opt

}  // namespace mirel::net::testing
