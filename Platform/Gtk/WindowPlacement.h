#pragma once

// Where a presented window opens. GTK 4 leaves a top-level window's position to
// the windowing system, so on X11 the window is moved by hand; under Wayland the
// compositor places it (and usually centres a modal window over its parent).

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace platform::gtk {

// Moves a mapped window so that its centre lies on the point (x, y) of the anchor
// widget, keeping it on the screen. Does nothing off X11 or while the anchor is
// not on screen.
void centreWindowOn(::GtkWindow* window, GtkWidget* anchor, double x, double y);

} // namespace platform::gtk
