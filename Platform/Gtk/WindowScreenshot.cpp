/*
 * Asks WebKit for a snapshot of the web view a window shows and writes it as a PNG, all through
 * callbacks on the main loop. One heap object carries the view, the file and the completion: it is
 * released into a callback's data pointer and taken back into a unique_ptr when that callback
 * starts, so a retry sends the same object round again. The delayed variant waits for the window
 * to be mapped, then for a timer, and joins the same path.
 */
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

// WebKit has no picture of a page it has not drawn yet: a screenshot asked for that
// early is asked for again, every tenth of a second for up to ten seconds.
constexpr unsigned retryMilliseconds = 100;
constexpr unsigned retries = 100;

struct PendingSave {
    // A strong reference, so the view outlives the snapshot and the waits between retries even if
    // its window closes meanwhile.
    GObjectPtr<WebKitWebView> view;
    std::filesystem::path file;
    std::function<void(bool)> completion;
    // The first attempt is not counted, so there can be 101 snapshots with 100 waits between them.
    unsigned retriesLeft = retries;

    void finish(bool saved)
    {
        if (completion)
            completion(saved);
    }
};

void snapshotTaken(GObject* source, GAsyncResult* result, gpointer data);

void takeSnapshot(std::unique_ptr<PendingSave> pending)
{
    // Read before the call below, because the order in which arguments are evaluated is not fixed
    // and pending.release() could empty the pointer first.
    WebKitWebView* view = pending->view.get();
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 snapshotTaken, pending.release());
}

void snapshotTaken(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
    GError* failure = nullptr;
    // The finish call hands over a new reference, which adopt takes without adding another.
    GObjectPtr<GdkTexture> texture(adopt,
                                   webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &failure));
    GlibError error(failure);
    // Only this one error leads to another attempt. Any other failure, or running out of retries,
    // falls through to the report and completes with false.
    if (!texture && error &&
        g_error_matches(error.get(), WEBKIT_SNAPSHOT_ERROR, WEBKIT_SNAPSHOT_ERROR_FAILED_TO_CREATE) &&
        pending->retriesLeft > 0) {
        --pending->retriesLeft;
        g_timeout_add_once(
            retryMilliseconds,
            [](gpointer data) { takeSnapshot(std::unique_ptr<PendingSave>(static_cast<PendingSave*>(data))); },
            pending.release());
        return;
    }
    // A missing texture short-circuits to false. When only writing the file fails, error is empty
    // and the message ends after the file name.
    bool saved = texture && gdk_texture_save_to_png(texture.get(), pending->file.c_str());
    if (!saved)
        std::fprintf(stderr, "platform: the screenshot could not be saved to %s%s%s\n", pending->file.c_str(),
                     error ? ": " : "", error ? error->message : "");
    pending->finish(saved);
}

} // namespace

void saveWindowScreenshot(::GtkWindow* window, const std::filesystem::path& file,
                          std::function<void(bool saved)> completion)
{
    GtkWidget* child = TopLevelWindow::shownView(window);
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) {
        std::fprintf(stderr, "platform: no screenshot of a window that shows no web view\n");
        if (completion)
            completion(false);
        return;
    }
    takeSnapshot(std::make_unique<PendingSave>(
        PendingSave{GObjectPtr<WebKitWebView>(addRef, WEBKIT_WEB_VIEW(child)), file, std::move(completion)}));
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
    // g_weak_ref_get returns a strong reference, or null once the window is gone; then no picture
    // is taken but the cleanup below still runs.
    if (GObjectPtr<::GtkWindow> window(adopt, static_cast<::GtkWindow*>(g_weak_ref_get(&pending->window))); window) {
        saveWindowScreenshot(window.get(), pending->file, [file = pending->file](bool saved) {
            if (saved)
                std::printf("platform: screenshot saved to %s\n", file.c_str());
            std::fflush(stdout);
        });
    }
    // GObject keeps track of the address of a weak reference, so it must be cleared before pending
    // frees the memory it lies in.
    g_weak_ref_clear(&pending->window);
    return G_SOURCE_REMOVE;
}

} // namespace

void saveWindowScreenshotAfterShown(::GtkWindow* window, std::filesystem::path file, unsigned delayMilliseconds)
{
    auto* pending = new PendingScreenshot{{}, std::move(file), delayMilliseconds};
    // Initialised in its final place on the heap, since a GWeakRef must not be moved or copied as
    // plain memory afterwards.
    g_weak_ref_init(&pending->window, window);
    // The unary plus turns the lambda into a plain function pointer, usable both for the direct
    // call and as a signal handler.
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
