// The spell-checking languages taken from the locale variables.
#include "platform/spelling.hpp"

#include <gtest/gtest.h>

#include <map>

namespace mirel::platform {
namespace {

// LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty value counts as unset. LANGUAGE
// replaces that choice only when a locale other than C is in force. For example,
// "fr_CA:fr::de_DE.UTF-8:fr" gives fr_CA, fr and de_DE: the empty entry is skipped, the codeset is
// cut off and the second fr is dropped. When nothing usable remains, en_US is the answer.
TEST(SpellingLanguages, FollowTheLocaleVariablesAsMessagesDo) {
  using Env = std::map<std::string, std::string>;
  using Tags = std::vector<std::string>;
  const struct {
    const char* case_name;
    Env env;
    Tags tags;
  } cases[] = {
      {"nothing set", {}, {"en_US"}},
      {"LANG with codeset", {{"LANG", "de_DE.UTF-8"}}, {"de_DE"}},
      {"modifier dropped", {{"LANG", "ca_ES.UTF-8@valencia"}}, {"ca_ES"}},
      {"LC_MESSAGES over LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, {"fr_FR"}},
      {"LC_ALL over both",
       {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "pt_BR.UTF-8"}},
       {"pt_BR"}},
      {"empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "nl_NL"}}, {"nl_NL"}},
      {"LANGUAGE list in order, duplicates once",
       {{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "fr_CA:fr::de_DE.UTF-8:fr"}},
       {"fr_CA", "fr", "de_DE"}},
      {"LANGUAGE ignored in the C locale", {{"LANG", "C"}, {"LANGUAGE", "de_DE"}}, {"en_US"}},
      {"LANGUAGE ignored in C.UTF-8", {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de"}}, {"en_US"}},
      {"LANGUAGE ignored without a locale", {{"LANGUAGE", "de_DE"}}, {"en_US"}},
      {"POSIX", {{"LANG", "POSIX"}}, {"en_US"}},
      {"not a tag", {{"LANG", "../../x y"}}, {"en_US"}},
      {"bad LANGUAGE entries skipped", {{"LANG", "it_IT"}, {"LANGUAGE", "a/b:es_ES"}}, {"es_ES"}},
      {"only bad LANGUAGE entries: the locale",
       {{"LANG", "it_IT"}, {"LANGUAGE", "C:/x"}},
       {"it_IT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_name);
    // Stands in for the process environment, so the cases neither read nor change the real one.
    // Null means unset, while an empty string means set but empty; the "empty LC_ALL" case needs
    // that difference.
    const auto tags = spelling_languages([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(tags, c.tags);
  }
}

}  // namespace
}  // namespace mirel::platform
