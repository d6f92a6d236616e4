#include "Platform/Gtk/WindowScreenshot.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

namespace platform::gtk {

// The pixels are read back from the X server, as a person would see them. Asking
// GTK to render the window again instead (a widget paintable drawn off the frame
// clock) takes WebKit's frame out of turn and stalls the page's process.
bool saveWindowScreenshot(::GtkWindow* window, const std::filesystem::path& file)
{
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface) || !gdk_surface_get_mapped(surface)) {
        std::fprintf(stderr, "platform: a screenshot needs a window on screen on an X11 display\n");
        return false;
    }
    GdkDisplay* display = gdk_surface_get_display(surface);
    Display* xDisplay = GDK_SURFACE_XDISPLAY(surface);
    ::Window id = GDK_SURFACE_XID(surface);
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes{};
    XImage* image = XGetWindowAttributes(xDisplay, id, &attributes)
                        ? XGetImage(xDisplay, id, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)
                        : nullptr;
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!image) {
        std::fprintf(stderr, "platform: the X server gave no picture of the window\n");
        return false;
    }
    const int width = image->width;
    const int height = image->height;
    std::vector<guchar> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            guchar* out = &rgb[(std::size_t(y) * width + x) * 3];
            out[0] = guchar((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            out[1] = guchar((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            out[2] = guchar((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
        }
    XDestroyImage(image);
    GBytes* bytes = g_bytes_new(rgb.data(), rgb.size());
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8, bytes, std::size_t(width) * 3);
    g_bytes_unref(bytes);
    bool saved = gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    if (!saved)
        std::fprintf(stderr, "platform: the screenshot could not be saved to %s\n", file.c_str());
    return saved;
#else
    (void)window;
    (void)file;
    std::fprintf(stderr, "platform: screenshots need an X11 display\n");
    return false;
#endif
}

namespace {

struct PendingScreenshot {
    GWeakRef window;
    std::filesystem::path file;
    unsigned delayMilliseconds;
};

gboolean takePendingScreenshot(gpointer data)
{
    auto* pending = static_cast<PendingScreenshot*>(data);
    if (auto* window = static_cast<::GtkWindow*>(g_weak_ref_get(&pending->window))) {
        if (saveWindowScreenshot(window, pending->file))
            std::printf("platform: screenshot saved to %s\n", pending->file.c_str());
        std::fflush(stdout);
        g_object_unref(window);
    }
    g_weak_ref_clear(&pending->window);
    delete pending;
    return G_SOURCE_REMOVE;
}

} // namespace

void saveWindowScreenshotAfterShown(::GtkWindow* window, std::filesystem::path file, unsigned delayMilliseconds)
{
    auto* pending = new PendingScreenshot{{}, std::move(file), delayMilliseconds};
    g_weak_ref_init(&pending->window, window);
    auto schedule = +[](GtkWidget* widget, gpointer data) {
        g_signal_handlers_disconnect_by_data(widget, data); // the first mapping only
        auto* pending = static_cast<PendingScreenshot*>(data);
        g_timeout_add(pending->delayMilliseconds, takePendingScreenshot, pending);
    };
    if (gtk_widget_get_mapped(GTK_WIDGET(window)))
        schedule(GTK_WIDGET(window), pending);
    else
        g_signal_connect(window, "map", G_CALLBACK(schedule), pending);
}

} // namespace platform::gtk
