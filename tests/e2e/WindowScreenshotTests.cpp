// A screenshot holds what the window shows, web content included.

#include "Platform/Backend.h"
#include "Platform/Dispatch.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Gtk/GtkWebView.h"
#include "Platform/Gtk/TopLevelWindow.h"
#include "Platform/Gtk/WindowScreenshot.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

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
        return {-1, -1, -1};
    }
    Colour colour = centreColour(texture);
    g_object_unref(texture);
    return colour;
}

// Waits until the page's own process shows the colour. A window screenshot taken
// before a web view's first frame reached GTK leaves that view blank in the window
// from then on (WebKitGTK 2.50), so the test asks WebKit first.
bool waitForPageColour(platform::WebView& view, const Colour& colour)
{
    struct Look {
        bool pending = false;
        bool matched = false;
        Colour wanted;
    } look{false, false, colour};
    auto* webView = WEBKIT_WEB_VIEW(platform::gtk::GtkWebView::widgetOf(&view));
    platform::MainLoop::runUntil(
        [&] {
            if (!look.pending) {
                look.pending = true;
                webkit_web_view_get_snapshot(
                    webView, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                    +[](GObject* source, GAsyncResult* result, gpointer data) {
                        auto* look = static_cast<Look*>(data);
                        if (GdkTexture* texture =
                                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                            look->matched = centreColour(texture) == look->wanted;
                            g_object_unref(texture);
                        }
                        look->pending = false;
                    },
                    &look);
            }
            return look.matched;
        },
        10s);
    // An answer still under way refers to `look`.
    platform::MainLoop::runUntil([&] { return !look.pending; }, 10s);
    return look.matched;
}

TEST(WindowScreenshot, SavesTheWebContentTheWindowShows)
{
    platform::gtk::BackendOptions options;
    options.applicationId = "com.tidewell.test.e2e.screenshot";
    options.nonUnique = true;
    platform::Backend::install(platform::gtk::createBackend(options));
    auto webView = platform::Backend::current().createWebView({});
    auto window = testing_support::showInWindow(webView);
    const Colour pageColour{200, 30, 40};
    webView->loadUrl("data:text/html,<body style='margin:0;background:rgb(200,30,40)'></body>");
    ASSERT_TRUE(waitForPageColour(*webView, pageColour));

    testing_support::TemporaryDirectory folder;
    auto file = folder.path() / "window.png";
    auto* gtkWindow = std::dynamic_pointer_cast<platform::gtk::TopLevelWindow>(window)->gtkWindow();
    // The frame reaches the window's surface a little after the page painted it.
    Colour colour{};
    auto nextLook = std::chrono::steady_clock::now();
    platform::MainLoop::runUntil(
        [&] {
            if (std::chrono::steady_clock::now() < nextLook)
                return false;
            nextLook += 100ms;
            colour = platform::gtk::saveWindowScreenshot(gtkWindow, file) ? centreColour(file) : colour;
            return colour == pageColour;
        },
        10s);
    EXPECT_EQ(colour, pageColour);
}

} // namespace
