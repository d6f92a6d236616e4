#pragma once

// A picture of a window as it is on screen, saved as PNG: what a person looks at
// when the app ran on a display nobody watches (Xvfb).

#include <filesystem>

typedef struct _GtkWindow GtkWindow;

namespace platform::gtk {

// Saves the window's pixels on screen into the file; false, with one line on
// stderr, off X11, when the window is not on screen or the file cannot be written.
bool saveWindowScreenshot(::GtkWindow* window, const std::filesystem::path& file);

// Saves the screenshot once, the given time after the window is first mapped (the
// page needs a moment to draw), for as long as the window lives.
void saveWindowScreenshotAfterShown(::GtkWindow* window, std::filesystem::path file, unsigned delayMilliseconds);

} // namespace platform::gtk
