#pragma once

// The activity indicator of the simulated device: nothing is drawn; it keeps its
// state and the view it lies on, for tests to read.

#include "Platform/App/ActivityIndicatorOverlay.h"

#include <memory>

namespace platform {
class View;
}

namespace platform::headless {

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

} // namespace platform::headless
