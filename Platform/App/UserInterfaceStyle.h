#pragma once

// Whether the desktop asks apps for a light or a dark interface, with the phone's
// interface-style values. The backend reads the desktop's setting and follows it
// (the GTK backend: see Platform/Gtk/DesktopColorScheme.h); a desktop that states
// no preference is light.

#include <string>

namespace platform {

enum class UserInterfaceStyle : int { unspecified = 0, light = 1, dark = 2 };

// Posted on the default centre each time the system's style changes, on the thread
// that changed it (the main thread). Object: the new UserInterfaceStyle.
inline const std::string userInterfaceStyleDidChangeNotification = "UserInterfaceStyleDidChangeNotification";

// The system's style now: light until the backend says otherwise. Any thread.
UserInterfaceStyle systemInterfaceStyle();
// For the backend, and tests acting as the desktop: the style the desktop's setting
// gives now. A change is posted; the same style again posts nothing.
void setSystemInterfaceStyle(UserInterfaceStyle style);

} // namespace platform
