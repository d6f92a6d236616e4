#include "Platform/Gtk/TopLevelWindow.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Gtk/BackRequestInput.h"
#include "Platform/Gtk/BackgroundStyle.h"
#include "Platform/Gtk/GtkWebView.h"

#include <gtk/gtk.h>

namespace platform::gtk {

namespace {
constexpr int defaultWidth = 1024;
constexpr int defaultHeight = 768;
} // namespace

TopLevelWindow::TopLevelWindow(::GtkWindow* window)
    : Window(InterfaceOrientation::landscapeRight), window_(addRef, window)
{
    gtk_window_set_default_size(window_.get(), defaultWidth, defaultHeight);
    offerBackRequests(window_.get(), *this);
}

TopLevelWindow::~TopLevelWindow()
{
    gtk_window_destroy(window_.get()); // does nothing when the window was closed already
}

void TopLevelWindow::show()
{
    // The GTK backend also shows a window that has no root controller yet.
    updateInterfaceOrientation();
    gtk_window_present(window_.get());
}

void TopLevelWindow::minimize() { gtk_window_minimize(window_.get()); }

void TopLevelWindow::close() { gtk_window_close(window_.get()); }

// The view sits in a GtkOverlay, the window's child, so covers and indicators can
// be laid over it (OverlayPlacement).
void TopLevelWindow::present(const std::shared_ptr<View>& view)
{
    GtkWidget* content = GtkWebView::widgetOf(view.get());
    // The window behind an opaque web view is its colour, so no frame shows the
    // theme's window colour while the page starts.
    if (auto* webView = dynamic_cast<WebView*>(view.get());
        content && webView && webView->isOpaque() && webView->backgroundColor())
        paintBackground(GTK_WIDGET(window_.get()), *webView->backgroundColor());
    GtkWidget* shown = gtk_window_get_child(window_.get());
    if (!content)
        gtk_window_set_child(window_.get(), nullptr);
    else if (!shown || gtk_widget_get_parent(content) != shown) {
        GtkWidget* overlay = gtk_overlay_new();
        gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
        gtk_window_set_child(window_.get(), overlay);
    }
    show();
}

GtkWidget* TopLevelWindow::shownView(::GtkWindow* window)
{
    GtkWidget* child = gtk_window_get_child(window);
    return child && GTK_IS_OVERLAY(child) ? gtk_overlay_get_child(GTK_OVERLAY(child)) : child;
}

// Turning is swapping width and height. gtk_window_set_default_size resizes a
// window that is already mapped, too: measured on GTK 4 under Xvfb without a
// window manager, the allocation follows at the next layout. A window manager may
// refuse the size; the window's orientation is then its wish, not its shape.
void TopLevelWindow::showInterfaceOrientation(InterfaceOrientation orientation)
{
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window_.get(), &width, &height);
    // A mapped window has its size from the last layout (a user may have resized it).
    if (GtkWidget* widget = GTK_WIDGET(window_.get());
        gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0) {
        width = gtk_widget_get_width(widget);
        height = gtk_widget_get_height(widget);
    }
    bool shapedPortrait = height > width;
    if (isPortrait(orientation) != shapedPortrait && width != height)
        gtk_window_set_default_size(window_.get(), height, width);
}

} // namespace platform::gtk
