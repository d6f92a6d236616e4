/*
 * Construction and the view's "notify::parent" signal both lead to layOverParent(), which compares
 * the overlay the laid widget is in with the one it belongs in and acts only on a difference.
 * remove() ends the following and empties viewWidget_, which is also the mark that the placement
 * is over.
 */
#include "Platform/Gtk/OverlayPlacement.h"

#include "Platform/Base/GObjectPtr.h"

#include <gtk/gtk.h>

namespace platform::gtk {

// Sinking the floating reference makes the laid widget ours, so it survives the time between two
// overlays.
OverlayPlacement::OverlayPlacement(GtkWidget* viewWidget, GtkWidget* laidWidget)
    : viewWidget_(addRef, viewWidget), laidWidget_(adopt, GTK_WIDGET(g_object_ref_sink(laidWidget)))
{
    g_signal_connect(viewWidget_.get(), "notify::parent", G_CALLBACK(viewParentChanged), this);
    layOverParent();
}

OverlayPlacement::~OverlayPlacement() { remove(); }

void OverlayPlacement::remove()
{
    if (!viewWidget_)
        return;
    // The handler carries a plain pointer to this object, so it must go before the object does.
    g_signal_handlers_disconnect_by_data(viewWidget_.get(), this);
    if (GtkWidget* parent = gtk_widget_get_parent(laidWidget_.get()))
        gtk_overlay_remove_overlay(GTK_OVERLAY(parent), laidWidget_.get());
    viewWidget_.reset();
}

void OverlayPlacement::viewParentChanged(GtkWidget*, void*, OverlayPlacement* placement) { placement->layOverParent(); }

// The view moved: the widget follows it into its new overlay, or waits off screen.
void OverlayPlacement::layOverParent()
{
    GtkWidget* overlay = gtk_widget_get_parent(viewWidget_.get());
    if (!overlay || !GTK_IS_OVERLAY(overlay))
        overlay = nullptr;
    GtkWidget* current = gtk_widget_get_parent(laidWidget_.get());
    if (current == overlay)
        return;
    // A GTK widget has one parent at a time, so it leaves the old overlay before it joins the new
    // one.
    if (current)
        gtk_overlay_remove_overlay(GTK_OVERLAY(current), laidWidget_.get());
    if (overlay)
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), laidWidget_.get());
}

} // namespace platform::gtk
