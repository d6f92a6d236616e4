#pragma once

// A picture of what a window shows, saved as PNG: what a person looks at when the
// app ran on a display nobody watches (Xvfb).
//
// The picture is WebKit's own snapshot of the web view the window shows. Reading
// the window back from the X server is unreliable under Xvfb (a GL-drawn window can
// read back black, and one window covers another without a window manager), and
// asking GTK to render the window again off its frame clock takes WebKit's frame
// out of turn and stalls the page's process. Widgets laid over the web view (a
// splash-screen cover, a loading spinner) are therefore not in the picture.

#include <filesystem>
#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace platform::gtk {

// Saves the picture of the web view the window shows, as soon as the view has drawn
// (for up to ten seconds); the completion hears, on the main thread, whether it was saved (false, with one line on stderr, when the window
// shows no web view or the file cannot be written).
void saveWindowScreenshot(::GtkWindow* window, const std::filesystem::path& file,
                          std::function<void(bool saved)> completion = {});

// Saves the screenshot once, the given time after the window is first mapped (the
// page needs a moment to draw), for as long as the window lives.
void saveWindowScreenshotAfterShown(::GtkWindow* window, std::filesystem::path file, unsigned delayMilliseconds);

} // namespace platform::gtk
