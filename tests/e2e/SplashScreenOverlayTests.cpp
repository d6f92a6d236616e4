// Covers and the activity indicator over the real web view on GTK under Xvfb. A
// real page shows and hides the splash screen through the real bridge; what lies
// where is read from GTK: what gtk_widget_pick finds at the web view's centre,
// the widgets' bounds, and the cover drawn by the window's renderer.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/Application.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Gtk/GtkWebView.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/BridgeViewControllerOver.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/Patience.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::MainLoop;

namespace {

using testing_support::patience;
constexpr int visibleDifference = 64;
using Colour = std::array<int, 4>; // red, green, blue, alpha

struct Bounds {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Bounds&) const = default;
};

void PrintTo(const Bounds& b, std::ostream* out) { *out << b.width << "x" << b.height << "+" << b.x << "+" << b.y; }

// The widget's rectangle in the coordinates of its window.
Bounds boundsInWindow(GtkWidget* widget)
{
    graphene_rect_t rect;
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(gtk_widget_get_root(widget)), &rect))
        return {};
    return {int(rect.origin.x), int(rect.origin.y), int(rect.size.width), int(rect.size.height)};
}

// What receives the pointer at the centre of the web view: the widget GTK picks
// there, searching the whole window.
GtkWidget* pickedAtCentreOf(GtkWidget* view)
{
    Bounds bounds = boundsInWindow(view);
    return gtk_widget_pick(GTK_WIDGET(gtk_widget_get_root(view)), bounds.x + bounds.width / 2.0,
                           bounds.y + bounds.height / 2.0, GTK_PICK_DEFAULT);
}

// Where the keys typed into the widget's window go.
GtkWidget* focusOf(GtkWidget* widget) { return gtk_root_get_focus(gtk_widget_get_root(widget)); }

bool isWithin(GtkWidget* widget, GtkWidget* ancestor)
{
    return widget && (widget == ancestor || gtk_widget_is_ancestor(widget, ancestor));
}

// The widgets laid over the view, in stacking order (the view's siblings).
std::vector<GtkWidget*> laidOver(GtkWidget* view)
{
    std::vector<GtkWidget*> widgets;
    GtkWidget* parent = gtk_widget_get_parent(view);
    for (GtkWidget* child = parent ? gtk_widget_get_first_child(parent) : nullptr; child;
         child = gtk_widget_get_next_sibling(child))
        if (child != view)
            widgets.push_back(child);
    return widgets;
}

// The widget as the window's renderer draws it, pixel by pixel.
class Drawn {
public:
    explicit Drawn(GtkWidget* widget)
    {
        width_ = gtk_widget_get_width(widget);
        height_ = gtk_widget_get_height(widget);
        GdkPaintable* paintable = gtk_widget_paintable_new(widget);
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snapshot, width_, height_);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        if (node) {
            graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, float(width_), float(height_));
            GdkTexture* texture =
                gsk_renderer_render_texture(gtk_native_get_renderer(gtk_widget_get_native(widget)), node, &area);
            pixels_.resize(std::size_t(width_) * height_ * 4);
            gdk_texture_download(texture, pixels_.data(), std::size_t(width_) * 4);
            g_object_unref(texture);
            gsk_render_node_unref(node);
        }
        g_object_unref(paintable);
    }

    // Premultiplied B, G, R, A in memory on little-endian machines.
    Colour at(int x, int y) const
    {
        if (pixels_.empty())
            return {-1, -1, -1, -1};
        const guchar* p = &pixels_[(std::size_t(y) * width_ + x) * 4];
        return {p[2], p[1], p[0], p[3]};
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<guchar> pixels_;
};

// Whether the window, as drawn, differs clearly anywhere inside the widget's
// rectangle from the colour at the view's top-left corner (what lies under the
// widget); the view's empty page itself is not quite even.
bool drawsOver(GtkWidget* widget, const Bounds& view)
{
    Drawn window(GTK_WIDGET(gtk_widget_get_root(widget)));
    Bounds area = boundsInWindow(widget);
    Colour under = window.at(view.x + 2, view.y + 2);
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            if (std::abs(window.at(x, y)[0] - under[0]) > visibleDifference)
                return true;
    return false;
}

// A wide picture of one colour.
void writePicture(const std::filesystem::path& file, Colour colour, int width, int height)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, guint32(colour[0]) << 24 | guint32(colour[1]) << 16 | guint32(colour[2]) << 8 | 0xff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

class OverlaysOnGtk : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testing_support::installGtkTestBackend("com.tidewell.test.e2e.splash");
        keelson::registerClasses();
    }
    ~OverlaysOnGtk() override { MainLoop::drain(); }

    // Once GTK has laid the widget out where wanted (or as it is then).
    static Bounds waitForBounds(GtkWidget* widget, const Bounds& wanted)
    {
        MainLoop::runUntil([&] { return gtk_widget_get_mapped(widget) && boundsInWindow(widget) == wanted; }, patience);
        return boundsInWindow(widget);
    }
    static Bounds waitUntilLaidOut(GtkWidget* widget)
    {
        MainLoop::runUntil([&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; }, patience);
        return boundsInWindow(widget);
    }
};

// Lets GTK draw the widget's window that many frames.
void waitForFrames(GtkWidget* widget, int frames)
{
    int drawn = 0;
    guint tick = gtk_widget_add_tick_callback(
        widget,
        +[](GtkWidget*, GdkFrameClock*, gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        },
        &drawn, nullptr);
    MainLoop::runUntil([&] { return drawn >= frames; }, patience);
    gtk_widget_remove_tick_callback(widget, tick);
}

// A bridge view controller as the application window's root, over a fixture
// package listing the splash-screen plugin with a colour and a picture.
class PageSplashScreen : public OverlaysOnGtk {
protected:
    static constexpr Colour coverColour{200, 30, 40, 255};
    static constexpr Colour pictureColour{20, 180, 60, 255};

    void SetUp() override
    {
        platform::DataContainer::configure(data.path());
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        testing_support::copyBridgeScript(package, NATIVE_BRIDGE_SCRIPT);
        writePicture(package.path("cover.png"), pictureColour, 40, 20);
        package.writeConfig(R"({"packageClassList": ["SplashScreenPlugin"],
                                "plugins": {"SplashScreen": {"backgroundColor": "#C81E28", "image": "cover.png"}}})");
        package.write("public/index.html",
                      "<!doctype html><body style='margin:0;background:rgb(0,0,255)'><script>"
                      "const answer = name => () => document.title = name;"
                      "window.showCover = () => Keelson.Plugins.SplashScreen.show().then(answer('shown'));"
                      "window.hideCover = () => Keelson.Plugins.SplashScreen.hide().then(answer('hidden'));"
                      "</script></body>");
        controller = testing_support::bridgeViewControllerOver(package);
        window = platform::Backend::current().createWindow();
        window->setRootViewController(controller);
        platform::Application::shared().setWindow(window);
        window->makeKeyAndVisible();
        ASSERT_TRUE(
            MainLoop::runUntil([&] { return evaluate("typeof window.showCover") == "\"function\""; }, patience));
    }
    void TearDown() override
    {
        platform::Application::shared().setWindow(nullptr);
        window.reset();
        controller.reset();
        MainLoop::drain();
        platform::DataContainer::configure(std::nullopt);
    }

    GtkWidget* webViewWidget() const { return platform::gtk::GtkWebView::widgetOf(controller->webView().get()); }

    // The JSON text of the script's value in the page.
    std::optional<std::string> evaluate(const std::string& script)
    {
        auto result = std::make_shared<std::optional<platform::ScriptResult>>();
        controller->webView()->evaluateJavaScript(script, [result](const platform::ScriptResult& r) { *result = r; });
        MainLoop::runUntil([&] { return result->has_value(); }, patience);
        if (!*result || !**result)
            return std::nullopt;
        return ***result;
    }
    bool waitForTitle(const std::string& title)
    {
        return MainLoop::runUntil([&] { return evaluate("document.title") == "\"" + title + "\""; }, patience);
    }

    testing_support::InstancePackage package;
    testing_support::TemporaryDirectory data;
    std::shared_ptr<keelson::KELBridgeViewController> controller;
    std::shared_ptr<platform::Window> window;
};

TEST_F(PageSplashScreen, ShowCoversTheWholeWebViewOnTopAndHideUncoversIt)
{
    GtkWidget* view = webViewWidget();
    Bounds viewBounds = waitUntilLaidOut(view);
    ASSERT_GT(viewBounds.width, 0);
    ASSERT_TRUE(isWithin(pickedAtCentreOf(view), view)) << "nothing over the page yet";
    ASSERT_TRUE(isWithin(focusOf(view), view)) << "the page has the keys";

    evaluate("showCover(); true");
    ASSERT_TRUE(waitForTitle("shown"));
    auto over = laidOver(view);
    ASSERT_EQ(over.size(), 1u);
    GtkWidget* cover = GTK_WIDGET(g_object_ref(over[0])); // looked at after it is gone
    EXPECT_EQ(waitForBounds(cover, viewBounds), viewBounds) << "edge to edge over the web view";
    EXPECT_TRUE(isWithin(pickedAtCentreOf(view), cover)) << "the cover takes the pointer";
    EXPECT_TRUE(isWithin(focusOf(view), cover)) << "and the keys";

    // Drawn: the colour around the picture, which is fitted to the width and centred.
    Drawn drawn(cover);
    ASSERT_EQ(drawn.width(), viewBounds.width);
    EXPECT_EQ(drawn.at(2, 2), coverColour);
    EXPECT_EQ(drawn.at(drawn.width() / 2, drawn.height() / 2), pictureColour);
    EXPECT_EQ(drawn.at(2, drawn.height() / 2), pictureColour) << "scaled up to the full width";
    int pictureHeight = drawn.width() / 2;
    int top = (drawn.height() - pictureHeight) / 2;
    EXPECT_EQ(drawn.at(drawn.width() / 2, top - 3), coverColour) << "colour above the picture";
    EXPECT_EQ(drawn.at(drawn.width() / 2, top + pictureHeight + 3), coverColour) << "colour below the picture";

    evaluate("hideCover(); true");
    ASSERT_TRUE(waitForTitle("hidden"));
    EXPECT_TRUE(laidOver(view).empty());
    EXPECT_EQ(gtk_widget_get_parent(cover), nullptr);
    g_object_unref(cover);
    EXPECT_TRUE(isWithin(pickedAtCentreOf(view), view)) << "the page has the pointer again";
    EXPECT_TRUE(isWithin(focusOf(view), view)) << "and the keys";
}

// A web view in a plain window (tests/support/ShownWindow.h), overlays laid by the backend.
class BackendOverlays : public OverlaysOnGtk {
protected:
    GtkWidget* widget() const { return platform::gtk::GtkWebView::widgetOf(webView.get()); }

    std::shared_ptr<platform::WebView> webView = platform::Backend::current().createWebView({});
};

TEST_F(BackendOverlays, ACoverLaidBeforeTheViewIsShownComesUpWithIt)
{
    auto cover = platform::Backend::current().addCoverOverlay(webView, {});
    EXPECT_TRUE(cover->isOnView()) << "waiting for the window";
    auto window = testing_support::showInWindow(webView);
    Bounds viewBounds = waitUntilLaidOut(widget());

    auto over = laidOver(widget());
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(waitForBounds(over[0], viewBounds), viewBounds);
    EXPECT_TRUE(isWithin(pickedAtCentreOf(widget()), over[0]));

    cover->removeFromView();
    EXPECT_FALSE(cover->isOnView());
    EXPECT_TRUE(laidOver(widget()).empty());
    cover->removeFromView();
    EXPECT_TRUE(isWithin(pickedAtCentreOf(widget()), widget()));
}

TEST_F(BackendOverlays, TheLoaderSpinsCentredAndLetsThePointerThroughToTheView)
{
    auto window = testing_support::showInWindow(webView);
    Bounds viewBounds = waitUntilLaidOut(widget());
    auto loader = platform::Backend::current().addActivityIndicatorOverlay(webView);
    loader->startAnimating();

    auto over = laidOver(widget());
    ASSERT_EQ(over.size(), 1u);
    GtkWidget* container = over[0];
    EXPECT_EQ(waitForBounds(container, viewBounds), viewBounds) << "pinned to the four edges";
    GtkWidget* spinner = gtk_widget_get_first_child(container);
    ASSERT_TRUE(spinner && GTK_IS_SPINNER(spinner));
    Bounds spinnerBounds = waitUntilLaidOut(spinner);
    EXPECT_GE(spinnerBounds.width, 32) << "a large indicator";
    EXPECT_NEAR(spinnerBounds.x + spinnerBounds.width / 2.0, viewBounds.x + viewBounds.width / 2.0, 1.0);
    EXPECT_NEAR(spinnerBounds.y + spinnerBounds.height / 2.0, viewBounds.y + viewBounds.height / 2.0, 1.0);
    EXPECT_TRUE(gtk_spinner_get_spinning(GTK_SPINNER(spinner)));
    EXPECT_TRUE(loader->isAnimating());
    EXPECT_TRUE(isWithin(pickedAtCentreOf(widget()), widget())) << "the pointer passes through to the page";

    EXPECT_TRUE(drawsOver(spinner, viewBounds)) << "drawn while spinning";
    loader->stopAnimating();
    waitForFrames(spinner, 2); // the spinner's style follows its state at the next frame
    EXPECT_FALSE(gtk_spinner_get_spinning(GTK_SPINNER(spinner)));
    EXPECT_FALSE(loader->isAnimating());
    EXPECT_TRUE(drawsOver(spinner, viewBounds)) << "still drawn while stopped";

    loader->removeFromView();
    EXPECT_FALSE(loader->isOnView());
    EXPECT_TRUE(laidOver(widget()).empty());
}

} // namespace
