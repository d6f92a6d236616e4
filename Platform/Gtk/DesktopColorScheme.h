#pragma once

// The desktop's light or dark preference, followed for the rest of the process
// into the platform's interface style (Platform/App/UserInterfaceStyle.h):
//   1. the XDG settings portal's org.freedesktop.appearance color-scheme, read at
//      start and on every SettingChanged, when it states a preference (1 dark,
//      2 light);
//   2. otherwise GTK's own settings: gtk-application-prefer-dark-theme, or a theme
//      whose name ends in "-dark" (as "Adwaita-dark"), is dark; anything else light.
// A session without the portal (or with a portal that does not know the key) is
// no error: the GTK settings alone decide.

namespace platform::gtk {

// Main thread, once GTK is initialised; later calls do nothing.
void followDesktopColorScheme();

} // namespace platform::gtk
