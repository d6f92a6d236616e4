#pragma once

// A large activity indicator centred over a view, in a transparent container
// pinned to the view's four edges that lets pointer input through to the view
// beneath. It stays visible while stopped. Backend::addActivityIndicatorOverlay
// makes one; main thread only.

#include <memory>

namespace platform {

class View;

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

// The overlay of a backend with nothing to draw (the simulated device): it keeps
// its state, and the view it was added to, for tests to read.
class RecordedActivityIndicatorOverlay final : public ActivityIndicatorOverlay {
public:
    explicit RecordedActivityIndicatorOverlay(std::weak_ptr<View> view) : view_(std::move(view)) {}

    void startAnimating() override { animating_ = true; }
    void stopAnimating() override { animating_ = false; }
    bool isAnimating() const override { return animating_; }
    void removeFromView() override { view_.reset(); }
    bool isOnView() const override { return !view_.expired(); }
    std::shared_ptr<View> view() const { return view_.lock(); }

private:
    std::weak_ptr<View> view_;
    bool animating_ = false;
};

} // namespace platform
