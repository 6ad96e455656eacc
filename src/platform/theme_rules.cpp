/*
 * Judges light or dark in two independent, stateless ways: by string rules on theme names and
 * settings, or by the luminance of a colour.
 */
#include "platform/theme_rules.hpp"

#include <cmath>

namespace mirel::platform {
namespace {

bool dark_name(std::string_view name) {
  constexpr std::string_view kSuffix = "-dark";
  if (name.size() < kSuffix.size()) return false;
  const std::string_view end = name.substr(name.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? char(end[i] - 'A' + 'a') : end[i];
    if (c != kSuffix[i]) return false;
  }
  return true;
}

double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

Theme theme_by_name(const GtkThemeChoice& choice) {
  // An empty variable counts as unset, so the settings decide.
  if (choice.gtk_theme_variable && !choice.gtk_theme_variable->empty()) {
    const std::string_view value = *choice.gtk_theme_variable;
    const auto colon = value.rfind(':');
    if (colon != std::string_view::npos) {
      // After a colon the variant alone decides, matched case-sensitively: "Adwaita-dark:light" is
      // Light.
      return value.substr(colon + 1) == "dark" ? Theme::Dark : Theme::Light;
    }
    return dark_name(value) ? Theme::Dark : Theme::Light;
  }
  return choice.prefer_dark || dark_name(choice.theme_name) ? Theme::Dark : Theme::Light;
}

std::optional<Theme> theme_of_background(double red, double green, double blue, double alpha) {
  // The negated test also catches a NaN alpha; a partial alpha is judged as if opaque.
  if (!(alpha > 0)) return std::nullopt;
  // The weights hold for linear light, so channels are decoded first: grey 0.4 gives about 0.133,
  // Dark; grey 0.5 about 0.214, Light.
  const double luminance = 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
  // Mid grey, CIE lightness 50.
  return luminance < 0.1842 ? Theme::Dark : Theme::Light;
}

}  // namespace mirel::platform
