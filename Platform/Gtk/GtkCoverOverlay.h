#pragma once

// The cover on GTK: a widget painted in the cover's colour (a style sheet of its
// own) holding a GtkPicture of the image, fitted and centred, laid over the view's
// widget (OverlayPlacement). Being on top and targetable, it receives the pointer
// input over the view, and drops it; once on screen it takes the keyboard focus,
// and gives it back to the view when removed. Over a view GTK cannot show it lies
// nowhere and is not on a view.

#include "Platform/App/CoverOverlay.h"

#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace platform::gtk {

class OverlayPlacement;

class GtkCoverOverlay final : public CoverOverlay {
public:
    GtkCoverOverlay(GtkWidget* viewWidget, CoverAppearance appearance);
    ~GtkCoverOverlay() override;

    const CoverAppearance& appearance() const override { return appearance_; }
    void removeFromView() override;
    bool isOnView() const override;

private:
    CoverAppearance appearance_;
    std::unique_ptr<OverlayPlacement> placement_;
};

} // namespace platform::gtk
