#include "Platform/Gtk/WindowScreenshot.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Gtk/TopLevelWindow.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <memory>
#include <string>

namespace platform::gtk {

namespace {

struct PendingSave {
    std::filesystem::path file;
    std::function<void(bool)> completion;

    void finish(bool saved)
    {
        if (completion)
            completion(saved);
    }
};

bool saveSnapshot(GObject* source, GAsyncResult* result, const std::filesystem::path& file)
{
    GError* failure = nullptr;
    GObjectPtr<GdkTexture> texture(adopt,
                                   webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &failure));
    GlibError error(failure);
    bool saved = texture && gdk_texture_save_to_png(texture.get(), file.c_str());
    if (!saved)
        std::fprintf(stderr, "platform: the screenshot could not be saved to %s%s%s\n", file.c_str(), error ? ": " : "",
                     error ? error->message : "");
    return saved;
}

void snapshotTaken(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
    pending->finish(saveSnapshot(source, result, pending->file));
}

} // namespace

void saveWindowScreenshot(::GtkWindow* window, const std::filesystem::path& file,
                          std::function<void(bool saved)> completion)
{
    auto pending = std::make_unique<PendingSave>(PendingSave{file, std::move(completion)});
    GtkWidget* child = TopLevelWindow::shownView(window);
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) {
        std::fprintf(stderr, "platform: no screenshot of a window that shows no web view\n");
        pending->finish(false);
        return;
    }
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(child), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, snapshotTaken, pending.release());
}

namespace {

struct PendingScreenshot {
    GWeakRef window;
    std::filesystem::path file;
    unsigned delayMilliseconds;
};

gboolean takePendingScreenshot(gpointer data)
{
    std::unique_ptr<PendingScreenshot> pending(static_cast<PendingScreenshot*>(data));
    if (GObjectPtr<::GtkWindow> window(adopt, static_cast<::GtkWindow*>(g_weak_ref_get(&pending->window))); window) {
        saveWindowScreenshot(window.get(), pending->file, [file = pending->file](bool saved) {
            if (saved)
                std::printf("platform: screenshot saved to %s\n", file.c_str());
            std::fflush(stdout);
        });
    }
    g_weak_ref_clear(&pending->window);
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
