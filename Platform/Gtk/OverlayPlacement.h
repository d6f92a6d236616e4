#pragma once

// Keeps a widget laid over a view's widget: as an overlay child of the GtkOverlay
// that holds the view's widget (the one a top-level window shows), filling it
// unless the widget's alignment says otherwise. A view not yet inside an overlay
// gets the widget as soon as it is put into one. Main thread.

#include "Platform/Base/GObjectPtr.h"

typedef struct _GtkWidget GtkWidget;

namespace platform::gtk {

class OverlayPlacement {
public:
    // Holds both widgets until removed.
    OverlayPlacement(GtkWidget* viewWidget, GtkWidget* laidWidget);
    ~OverlayPlacement();
    OverlayPlacement(const OverlayPlacement&) = delete;
    OverlayPlacement& operator=(const OverlayPlacement&) = delete;

    // Takes the widget off the view; a second call does nothing.
    void remove();
    // From construction until remove(), also while waiting for an overlay.
    bool isPlaced() const { return static_cast<bool>(viewWidget_); }
    GtkWidget* viewWidget() const { return viewWidget_.get(); }
    GtkWidget* laidWidget() const { return laidWidget_.get(); }

private:
    // GTK's "notify::parent"; the middle argument names the property.
    static void viewParentChanged(GtkWidget* viewWidget, void*, OverlayPlacement* placement);
    void layOverParent();

    GObjectPtr<GtkWidget> viewWidget_;
    GObjectPtr<GtkWidget> laidWidget_;
};

} // namespace platform::gtk
