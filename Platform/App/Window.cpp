/*
 * Loads the root's view and settles the orientation before showing it; only the first call reports
 * an appearance.
 */
#include "Platform/App/Window.h"

namespace platform {

void Window::makeKeyAndVisible()
{
    if (root_)
        root_->loadViewIfNeeded();
    updateInterfaceOrientation();
    present(root_ ? root_->view() : nullptr);
    bool firstAppearance = !visible_;
    visible_ = true;
    if (root_ && firstAppearance)
        root_->viewDidAppear(false);
}

} // namespace platform
