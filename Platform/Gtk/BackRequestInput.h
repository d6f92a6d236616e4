#pragma once

// The user's request to go back on a top-level window: Escape, or the pointer's
// back button (button 8). Each is offered to the window's back-request handler
// (Window::offerBackRequest) before anything inside the window sees it; a request
// the handler does not take goes on as before (Escape reaches the page).

typedef struct _GtkWindow GtkWindow;

namespace platform {
class Window;
}

namespace platform::gtk {

// For as long as the GTK window lives; `window` must outlive it.
void offerBackRequests(::GtkWindow* gtkWindow, Window& window);

} // namespace platform::gtk
