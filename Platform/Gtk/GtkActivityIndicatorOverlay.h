#pragma once

// The activity-indicator overlay on GTK: a large GtkSpinner centred in a
// container laid over the view's widget (OverlayPlacement). Neither the container
// nor the spinner is a pointer target, so input passes through to what lies
// beneath; a style sheet keeps the stopped spinner drawn (themes hide it). Over a
// view GTK cannot show it lies nowhere and is not on a view.

#include "Platform/App/ActivityIndicatorOverlay.h"
#include "Platform/Base/GObjectPtr.h"

#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace platform::gtk {

class OverlayPlacement;

class GtkActivityIndicatorOverlay final : public ActivityIndicatorOverlay {
public:
    explicit GtkActivityIndicatorOverlay(GtkWidget* viewWidget);
    ~GtkActivityIndicatorOverlay() override;

    void startAnimating() override;
    void stopAnimating() override;
    bool isAnimating() const override;
    void removeFromView() override;
    bool isOnView() const override;

private:
    GObjectPtr<GtkWidget> spinner_;
    std::unique_ptr<OverlayPlacement> placement_;
};

} // namespace platform::gtk
