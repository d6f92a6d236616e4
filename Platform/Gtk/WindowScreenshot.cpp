#include "Platform/Gtk/WindowScreenshot.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace platform::gtk {

bool saveWindowScreenshot(::GtkWindow* window, const std::filesystem::path& file)
{
    GtkWidget* widget = GTK_WIDGET(window);
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    if (width <= 0 || height <= 0 || !renderer) {
        std::fprintf(stderr, "platform: no screenshot of a window that is not on screen\n");
        return false;
    }
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool saved = false;
    if (node) {
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        saved = gdk_texture_save_to_png(texture, file.c_str());
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    if (!saved)
        std::fprintf(stderr, "platform: the screenshot could not be saved to %s\n", file.c_str());
    return saved;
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
