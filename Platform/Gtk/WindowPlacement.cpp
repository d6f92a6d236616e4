/*
 * Converts a point in a widget's coordinates to device pixels on the X11 root window, then moves
 * another window there through Xlib. Both windows must first resolve to mapped X11 surfaces;
 * otherwise nothing moves. Where GDK has no X11 support, the function compiles to an empty body.
 */
#include "Platform/Gtk/WindowPlacement.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>
#include <optional>

namespace platform::gtk {

#ifdef GDK_WINDOWING_X11

namespace {

struct X11Surface {
    Display* display;
    ::Window id;
    int scale;
};

std::optional<X11Surface> x11SurfaceOf(GtkNative* native)
{
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    // A build with X11 support can still run on another GDK backend, so the surface's type is
    // checked at run time before the X11 macros touch it.
    if (!surface || !GDK_IS_X11_SURFACE(surface) || !gdk_surface_get_mapped(surface))
        return std::nullopt;
    return X11Surface{GDK_SURFACE_XDISPLAY(surface), GDK_SURFACE_XID(surface), gdk_surface_get_scale_factor(surface)};
}

struct Extent {
    int width;
    int height;
};

Extent extentOf(Display* display, ::Window id)
{
    ::Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
}

} // namespace

void centreWindowOn(::GtkWindow* window, GtkWidget* anchor, double x, double y)
{
    GtkNative* anchorNative = gtk_widget_get_native(anchor);
    auto target = x11SurfaceOf(GTK_NATIVE(window));
    auto source = x11SurfaceOf(anchorNative);
    if (!target || !source)
        return;
    graphene_point_t point;
    graphene_point_t local = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    if (!gtk_widget_compute_point(anchor, GTK_WIDGET(anchorNative), &local, &point))
        return;
    // The native widget sits inside its surface behind any client-side shadow.
    double shadowX, shadowY;
    gtk_native_get_surface_transform(anchorNative, &shadowX, &shadowY);

    Display* display = target->display;
    ::Window root = DefaultRootWindow(display);
    ::Window child;
    int originX, originY;
    XTranslateCoordinates(display, source->id, root, 0, 0, &originX, &originY, &child);
    // Xlib's origin is in device pixels but GTK's point and shadow are in logical units, so only
    // those are scaled: origin 100, point 50, shadow 10 and scale 2 give 100 + 60 * 2 = 220.
    int centreX = originX + static_cast<int>((point.x + shadowX) * source->scale);
    int centreY = originY + static_cast<int>((point.y + shadowY) * source->scale);

    Extent size = extentOf(display, target->id);
    Extent screen = extentOf(display, root);
    // The inner max keeps the upper bound at 0 or more, as std::clamp requires, when the window is
    // wider than the screen. With centre 900, width 400 and screen 1000, 700 is clamped to 600.
    int left = std::clamp(centreX - size.width / 2, 0, std::max(0, screen.width - size.width));
    int top = std::clamp(centreY - size.height / 2, 0, std::max(0, screen.height - size.height));
    XMoveWindow(display, target->id, left, top);
    XFlush(display);
}

#else

void centreWindowOn(::GtkWindow*, GtkWidget*, double, double) {}

#endif

} // namespace platform::gtk
