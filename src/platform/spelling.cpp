/*
 * Settles the locale from the environment first, then lets the LANGUAGE list take its place, and
 * falls back to a fixed tag when neither gives a usable one.
 */
#include "platform/spelling.hpp"

#include <algorithm>
#include <string_view>

namespace mirel::platform {
namespace {

// `de_DE.UTF-8@euro` → `de_DE`; empty when what is left is not a tag (letters, digits, `_`, `-`).
std::string tag_of(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  const bool valid = !locale.empty() && std::all_of(locale.begin(), locale.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return valid ? std::string(locale) : std::string();
}

bool is_c_locale(std::string_view tag) {
  return tag.empty() || tag == "C" || tag == "POSIX";
}

}  // namespace

std::vector<std::string> spelling_languages(const EnvironmentReader& env) {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = env(name);
    if (value && *value) {
      // The first non-empty variable decides even when its value is unusable: LC_ALL=C with
      // LANG=de_DE never reaches LANG and ends as en_US.
      locale = tag_of(value);
      break;
    }
  }
  std::vector<std::string> out;
  const auto add = [&out](std::string tag) {
    if (!is_c_locale(tag) && std::find(out.begin(), out.end(), tag) == out.end()) {
      out.push_back(std::move(tag));
    }
  };
  const char* language = env("LANGUAGE");
  if (!is_c_locale(locale) && language && *language) {
    std::string_view list = language;
    while (!list.empty()) {
      const auto colon = list.find(':');
      // An empty entry, as in "de::fr", yields an empty tag, which add skips.
      add(tag_of(list.substr(0, colon)));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  // The locale is not appended to a usable list: LANG=de_DE with LANGUAGE=fr:en gives fr, en.
  if (out.empty()) add(locale);
  if (out.empty()) out.push_back("en_US");
  return out;
}

}  // namespace mirel::platform
