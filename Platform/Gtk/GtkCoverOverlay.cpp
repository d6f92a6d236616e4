#include "Platform/Gtk/GtkCoverOverlay.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Gtk/BackgroundStyle.h"
#include "Platform/Gtk/OverlayPlacement.h"

#include <gtk/gtk.h>

#include <memory>

namespace platform::gtk {

namespace {

GtkWidget* coverWidget(const CoverAppearance& appearance)
{
    GtkWidget* cover = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    paintBackground(cover, appearance.backgroundColor);
    if (!appearance.image.empty()) {
        GtkWidget* picture = gtk_picture_new_for_filename(appearance.image.c_str());
        gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
        gtk_widget_set_hexpand(picture, TRUE);
        gtk_widget_set_vexpand(picture, TRUE);
        gtk_box_append(GTK_BOX(cover), picture);
    }
    // The keys go to the cover, not to the game under it, from when it is on screen.
    gtk_widget_set_focusable(cover, TRUE);
    g_signal_connect(cover, "map", G_CALLBACK(+[](GtkWidget* widget) { gtk_widget_grab_focus(widget); }), nullptr);
    return cover;
}

bool holdsFocus(GtkWidget* widget)
{
    GtkRoot* root = gtk_widget_get_root(widget);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

} // namespace

GtkCoverOverlay::GtkCoverOverlay(GtkWidget* viewWidget, CoverAppearance appearance) : appearance_(std::move(appearance))
{
    if (viewWidget)
        placement_ = std::make_unique<OverlayPlacement>(viewWidget, coverWidget(appearance_));
}

GtkCoverOverlay::~GtkCoverOverlay() = default;

void GtkCoverOverlay::removeFromView()
{
    if (!placement_ || !placement_->isPlaced())
        return;
    // The view gets back the keys the cover took; GTK alone may leave them with no widget.
    bool hadFocus = holdsFocus(placement_->laidWidget());
    GObjectPtr<GtkWidget> view(addRef, placement_->viewWidget());
    placement_->remove();
    if (hadFocus)
        gtk_widget_grab_focus(view.get());
}

bool GtkCoverOverlay::isOnView() const { return placement_ && placement_->isPlaced(); }

} // namespace platform::gtk
