#pragma once
// Whether the desktop asks applications for dark colours: $GTK_THEME, then
// the GNOME settings "color-scheme" and "gtk-theme" (read with gsettings,
// which reads whatever settings backend the desktop uses). Anything that
// cannot be read means light.
#include <QString>

namespace DesktopTheme {

// True when the desktop prefers a dark application style.
bool PrefersDark();
// The rule on the three values, for callers that have them: a
// color-scheme of 'prefer-dark', or a theme name ending in "-dark" or
// ":dark" (without regard to case).
bool IsDarkScheme(const QString& GtkThemeEnv, const QString& ColorScheme, const QString& GtkTheme);

} // namespace DesktopTheme
