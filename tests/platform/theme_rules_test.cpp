// Light or dark as GTK draws it: GTK's own choice of theme and variant, and a window background's
// lightness.
#include "platform/theme_rules.hpp"

#include <gtest/gtest.h>

namespace mirel::platform {
namespace {

TEST(ThemeRules, GtkChoosesTheThemeAndItsVariant) {
  const struct {
    const char* name;
    GtkThemeChoice choice;
    Theme expect;
  } cases[] = {
      {"plain Adwaita", {std::nullopt, "Adwaita", false}, Theme::Light},
      {"prefer dark", {std::nullopt, "Adwaita", true}, Theme::Dark},
      {"a dark theme of its own", {std::nullopt, "Yaru-Dark", false}, Theme::Dark},
      {"the variable's dark variant", {"Adwaita:dark", "Adwaita", false}, Theme::Dark},
      // The variable overrides the settings, prefer-dark included, as GTK does.
      {"the variable without a variant", {"Adwaita", "Adwaita", true}, Theme::Light},
      {"the variable's light variant", {"Adwaita-dark:light", "Adwaita", true}, Theme::Light},
      {"the variable names a dark theme", {"Adwaita-dark", "Adwaita", false}, Theme::Dark},
      {"an empty variable is not set", {"", "Adwaita", true}, Theme::Dark},
      {"a name that only contains dark", {std::nullopt, "Darkly", false}, Theme::Light},
  };
  for (const auto& c : cases) EXPECT_EQ(theme_by_name(c.choice), c.expect) << c.name;
}

TEST(ThemeRules, ABackgroundIsDarkBelowMidGrey) {
  const struct {
    const char* name;
    double r, g, b, a;
    std::optional<Theme> expect;
  } cases[] = {
      {"Adwaita", 0xf6 / 255.0, 0xf5 / 255.0, 0xf4 / 255.0, 1, Theme::Light},
      {"Adwaita dark", 0x35 / 255.0, 0x35 / 255.0, 0x35 / 255.0, 1, Theme::Dark},
      {"black", 0, 0, 0, 1, Theme::Dark},
      {"just below mid grey", 0x76 / 255.0, 0x76 / 255.0, 0x76 / 255.0, 1, Theme::Dark},
      {"just above mid grey", 0x78 / 255.0, 0x78 / 255.0, 0x78 / 255.0, 1, Theme::Light},
      // Green looks far lighter than blue of the same strength.
      {"pure green", 0, 1, 0, 1, Theme::Light},
      {"pure blue", 0, 0, 1, 1, Theme::Dark},
      {"transparent", 0, 0, 0, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(theme_of_background(c.r, c.g, c.b, c.a), c.expect) << c.name;
}

}  // namespace
}  // namespace mirel::platform
