#pragma once

// A view on screen: a window of the installed backend whose root controller shows
// it. The window stays up for as long as the caller keeps it.

#include "Platform/App/Application.h"
#include "Platform/App/Backend.h"

#include <memory>

namespace testing_support {

inline std::shared_ptr<platform::Window> showInWindow(std::shared_ptr<platform::View> view)
{
    auto window = platform::Backend::current().createWindow();
    auto controller = std::make_shared<platform::ViewController>();
    controller->setView(std::move(view));
    window->setRootViewController(std::move(controller));
    window->makeKeyAndVisible();
    return window;
}

} // namespace testing_support
