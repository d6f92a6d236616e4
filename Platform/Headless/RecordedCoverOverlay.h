#pragma once

// The cover of the simulated device: nothing is drawn; it keeps its appearance and
// the view it lies on, for tests to read.

#include "Platform/App/CoverOverlay.h"

#include <memory>

namespace platform {
class View;
}

namespace platform::headless {

class RecordedCoverOverlay final : public CoverOverlay {
public:
    RecordedCoverOverlay(std::weak_ptr<View> view, CoverAppearance appearance)
        : view_(std::move(view)), appearance_(std::move(appearance))
    {
    }

    const CoverAppearance& appearance() const override { return appearance_; }
    void removeFromView() override { view_.reset(); }
    bool isOnView() const override { return !view_.expired(); }
    std::shared_ptr<View> view() const { return view_.lock(); }

private:
    std::weak_ptr<View> view_;
    CoverAppearance appearance_;
};

} // namespace platform::headless
