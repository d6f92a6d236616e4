/*
 * Shows a spinner centred over a view and lets it be started, stopped and taken off again. The
 * spinner is owned separately from its placement, so its animation state can be set and read even
 * when it lies on no view.
 */
#include "Platform/Gtk/GtkActivityIndicatorOverlay.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Gtk/OverlayPlacement.h"

#include <gtk/gtk.h>

namespace platform::gtk {

namespace {

constexpr int spinnerSize = 48;

// Themes fade a spinner out while it is stopped; this one stays in sight.
constexpr const char* visibleWhenStopped = "spinner { opacity: 1; }";

GtkWidget* largeSpinner()
{
    GtkWidget* spinner = gtk_spinner_new();
    gtk_widget_set_size_request(spinner, spinnerSize, spinnerSize);
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
    // Expanding makes the box give the spinner all its space, within which the centre alignment
    // then applies.
    gtk_widget_set_hexpand(spinner, TRUE);
    gtk_widget_set_vexpand(spinner, TRUE);
    GObjectPtr<GtkCssProvider> style(adopt, gtk_css_provider_new());
    gtk_css_provider_load_from_data(style.get(), visibleWhenStopped, -1);
    // Added to this widget's own style context, so other spinners keep the theme's look. The
    // context holds its own reference to the provider.
    gtk_style_context_add_provider(gtk_widget_get_style_context(spinner), GTK_STYLE_PROVIDER(style.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return spinner;
}

} // namespace

// Sinking the floating reference makes it an owned one, so the spinner survives removal of its
// container.
GtkActivityIndicatorOverlay::GtkActivityIndicatorOverlay(GtkWidget* viewWidget)
    : spinner_(adopt, GTK_WIDGET(g_object_ref_sink(largeSpinner())))
{
    // Without a widget placement_ stays null, and removeFromView and isOnView allow for that.
    if (!viewWidget)
        return;
    GtkWidget* container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_can_target(container, FALSE);
    gtk_box_append(GTK_BOX(container), spinner_.get());
    placement_ = std::make_unique<OverlayPlacement>(viewWidget, container);
}

// Defined here because OverlayPlacement is incomplete in the header.
GtkActivityIndicatorOverlay::~GtkActivityIndicatorOverlay() = default;

void GtkActivityIndicatorOverlay::startAnimating() { gtk_spinner_start(GTK_SPINNER(spinner_.get())); }

void GtkActivityIndicatorOverlay::stopAnimating() { gtk_spinner_stop(GTK_SPINNER(spinner_.get())); }

bool GtkActivityIndicatorOverlay::isAnimating() const { return gtk_spinner_get_spinning(GTK_SPINNER(spinner_.get())); }

void GtkActivityIndicatorOverlay::removeFromView()
{
    if (placement_)
        placement_->remove();
}

bool GtkActivityIndicatorOverlay::isOnView() const { return placement_ && placement_->isPlaced(); }

} // namespace platform::gtk
