#include "Platform/Gtk/TopLevelWindow.h"

#include "Platform/Gtk/GtkWebView.h"

#include <gtk/gtk.h>

namespace platform::gtk {

namespace {
constexpr int defaultWidth = 1024;
constexpr int defaultHeight = 768;
} // namespace

TopLevelWindow::TopLevelWindow(::GtkWindow* window) : window_(GTK_WINDOW(g_object_ref(window)))
{
    gtk_window_set_default_size(window_, defaultWidth, defaultHeight);
}

TopLevelWindow::~TopLevelWindow()
{
    gtk_window_destroy(window_); // does nothing when the window was closed already
    g_object_unref(window_);
}

void TopLevelWindow::show() { gtk_window_present(window_); }

void TopLevelWindow::present(const std::shared_ptr<View>& view)
{
    gtk_window_set_child(window_, GtkWebView::widgetOf(view.get()));
    show();
}

} // namespace platform::gtk
