// How light or dark GTK 3 draws a window, worked out without GTK so that it can be tested on its
// own: the backend hands in what GTK reads (the GTK_THEME variable, the theme-name and prefer-dark
// settings) and the background colour the chosen theme gives a window.
#pragma once

#include <optional>
#include <string_view>

#include "platform/window.hpp"

namespace mirel::platform {

struct GtkThemeChoice {
  std::optional<std::string_view> gtk_theme_variable;  // GTK_THEME, when set
  std::string_view theme_name;                         // gtk-theme-name
  bool prefer_dark = false;                            // gtk-application-prefer-dark-theme
};

// GTK's own choice of theme: GTK_THEME ("Name" or "Name:variant") overrides both settings, the
// prefer-dark setting included; otherwise prefer-dark picks the theme's dark variant. A theme of
// its own whose name ends in "-dark" (Adwaita-dark, Yaru-dark) is dark too.
Theme theme_by_name(const GtkThemeChoice& choice);

// A window background of this colour (0 to 1 per channel, sRGB) looks dark when its relative
// luminance is below that of mid grey; a transparent one says nothing.
std::optional<Theme> theme_of_background(double red, double green, double blue, double alpha);

}  // namespace mirel::platform
