#pragma once

// A large activity indicator centred over a view, in a transparent container
// pinned to the view's four edges that lets pointer input through to the view
// beneath. It stays visible while stopped. Backend::addActivityIndicatorOverlay
// makes one; main thread only.

namespace platform {

class ActivityIndicatorOverlay {
public:
    virtual ~ActivityIndicatorOverlay() = default;

    virtual void startAnimating() = 0;
    virtual void stopAnimating() = 0;
    virtual bool isAnimating() const = 0;
    // Takes the container, with the indicator, off the view; a second call does nothing.
    virtual void removeFromView() = 0;
    virtual bool isOnView() const = 0;
};

} // namespace platform
