// A screenshot holds what the window shows, web content included.

#include "Platform/App/Backend.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Gtk/TopLevelWindow.h"
#include "Platform/Gtk/WindowScreenshot.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Colour = std::array<int, 3>;

// The colour at the centre of a texture, as red, green, blue.
Colour centreColour(GdkTexture* texture)
{
    int width = gdk_texture_get_width(texture);
    int height = gdk_texture_get_height(texture);
    // The buffer is tightly packed, four bytes a pixel, so the stride is width * 4 and the
    // centre's offset follows from it: a 4x2 texture gives row 1, column 2, pixel 6, byte 24.
    // Widening to size_t first keeps the products out of int arithmetic.
    std::vector<guchar> pixels(std::size_t(width) * height * 4);
    gdk_texture_download(texture, pixels.data(), std::size_t(width) * 4);
    // Downloaded as B, G, R, A in memory on little-endian machines.
    const guchar* centre = &pixels[(std::size_t(height / 2) * width + width / 2) * 4];
    return {centre[2], centre[1], centre[0]};
}

Colour centreColour(const std::filesystem::path& file)
{
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), &error);
    if (!texture) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        // No channel read from a texture can be -1, so a failed load never matches a real colour.
        // ADD_FAILURE does not stop the test, but it stays failed even if a later look succeeds.
        return {-1, -1, -1};
    }
    Colour colour = centreColour(texture);
    g_object_unref(texture);
    return colour;
}

TEST(WindowScreenshot, SavesTheWebContentTheWindowShows)
{
    testing_support::installGtkTestBackend("com.tidewell.test.e2e.screenshot");
    auto webView = platform::Backend::current().createWebView({});
    auto window = testing_support::showInWindow(webView);
    const Colour pageColour{200, 30, 40};
    // The empty body's background spreads to the whole page canvas, so the centre pixel is painted
    // without any content there.
    webView->loadUrl("data:text/html,<body style='margin:0;background:rgb(200,30,40)'></body>");

    testing_support::TemporaryDirectory folder;
    auto file = folder.path() / "window.png";
    auto* gtkWindow = std::dynamic_pointer_cast<platform::gtk::TopLevelWindow>(window)->gtkWindow();
    // The page is drawn a few frames after it loads.
    Colour colour{};
    auto nextLook = std::chrono::steady_clock::now();
    platform::MainLoop::runUntil(
        [&] {
            if (std::chrono::steady_clock::now() < nextLook)
                return false;
            // Counted from the previous due time, not from now, so after a slow screenshot the
            // next looks follow without a pause until they catch up.
            nextLook += 100ms;
            bool saved = false, answered = false;
            platform::gtk::saveWindowScreenshot(gtkWindow, file, [&](bool ok) {
                saved = ok;
                answered = true;
            });
            platform::MainLoop::runUntil([&] { return answered; }, 10s);
            // A failed save keeps the last colour, at first black, so the outer loop simply tries
            // again.
            colour = saved ? centreColour(file) : colour;
            return colour == pageColour;
        },
        30s);
    EXPECT_EQ(colour, pageColour);
}

} // namespace
