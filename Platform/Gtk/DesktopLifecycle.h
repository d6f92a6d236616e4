#pragma once

// The application lifecycle on a desktop. The window's focus is the app being
// active, a minimised window is the app in the background, and each of the five
// events is also an action of the running GApplication ("resign-active",
// "background", "foreground", "become-active", "terminate"), reachable from outside
// as `gapplication action <app id> background`. Xvfb has no window manager to
// report focus or minimising, so end-to-end tests drive the app through the actions.

typedef struct _GApplication GApplication;
typedef struct _GtkWindow GtkWindow;

namespace platform::gtk {

// Adds the five actions to the application (before it registers on the bus).
void addLifecycleActions(GApplication* application);

// Follows the window's focus and minimised state for as long as it lives.
void followWindowLifecycle(::GtkWindow* window);

} // namespace platform::gtk
