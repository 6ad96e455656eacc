// The languages the engine checks spelling in: those of the user's locale, as the C library
// picks the language of messages.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mirel::platform {

// Reads an environment variable; null when it is not set.
using EnvironmentReader = std::function<const char*(const char* name)>;

// Language tags (`de_DE`, `pt_BR`, `fr`) in order of preference, without codeset or modifier:
// the entries of LANGUAGE (colon-separated), which count only when the locale itself is not C or
// POSIX; else the locale, the first set of LC_ALL, LC_MESSAGES and LANG. Without a usable one:
// `en_US`. Entries that are not a tag are skipped; duplicates are dropped.
std::vector<std::string> spelling_languages(const EnvironmentReader& env);

}  // namespace mirel::platform
