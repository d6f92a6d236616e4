#pragma once

// A picture of a window as it is on screen, saved as PNG: what a person looks at
// when the app ran on a display nobody watches (Xvfb).

#include <filesystem>

typedef struct _GtkWindow GtkWindow;

namespace platform::gtk {

// Renders the window's current contents into the file; false, with one line on
// stderr, when the window has no size yet or the file cannot be written.
bool saveWindowScreenshot(::GtkWindow* window, const std::filesystem::path& file);

// Saves the screenshot once, the given time after the window is first mapped, for
// as long as the window lives. The delay matters beyond the page's own drawing: a
// screenshot taken before a web view's first frame reached GTK leaves that view
// blank in the window from then on (WebKitGTK 2.50).
void saveWindowScreenshotAfterShown(::GtkWindow* window, std::filesystem::path file, unsigned delayMilliseconds);

} // namespace platform::gtk
