#pragma once

#include "Platform/App/Application.h"

namespace platform::headless {

// A window that only remembers what it was asked to show.
class HeadlessWindow final : public Window {
public:
    const std::shared_ptr<View>& presentedView() const { return presented_; }

protected:
    void present(const std::shared_ptr<View>& view) override { presented_ = view; }

private:
    std::shared_ptr<View> presented_;
};

} // namespace platform::headless
