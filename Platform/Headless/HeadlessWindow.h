#pragma once

#include "Platform/App/Application.h"

#include <functional>

namespace platform::headless {

// A window that only remembers what it was asked to show. Minimising and
// restoring it are reported at once as a desktop reports them (background, then
// foreground and active again); closing it runs its close handler, which a
// window of the backend's has end the running application.
class HeadlessWindow final : public Window {
public:
    explicit HeadlessWindow(std::function<void()> closeHandler = {}) : closeHandler_(std::move(closeHandler)) {}

    const std::shared_ptr<View>& presentedView() const { return presented_; }

    void minimize() override
    {
        minimized_ = true;
        Application::shared().enterBackground();
    }
    // Acting as the user bringing the minimised window back (and focusing it).
    void restore()
    {
        minimized_ = false;
        Application::shared().becomeActive();
    }
    bool isMinimized() const { return minimized_; }

    void close() override
    {
        closed_ = true;
        if (closeHandler_)
            closeHandler_();
    }
    bool isClosed() const { return closed_; }

protected:
    void present(const std::shared_ptr<View>& view) override { presented_ = view; }

private:
    std::shared_ptr<View> presented_;
    std::function<void()> closeHandler_;
    bool minimized_ = false;
    bool closed_ = false;
};

} // namespace platform::headless
