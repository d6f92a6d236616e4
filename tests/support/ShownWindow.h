#pragma once

// A view on screen: a window of the installed backend whose root controller shows
// it (or is the controller given). The window stays up for as long as the caller
// keeps it.

#include "Platform/App/Application.h"
#include "Platform/App/Backend.h"

#include <memory>

namespace testing_support {

inline std::shared_ptr<platform::Window> showInWindow(std::shared_ptr<platform::ViewController> controller)
{
    auto window = platform::Backend::current().createWindow();
    window->setRootViewController(std::move(controller));
    window->makeKeyAndVisible();
    return window;
}

inline std::shared_ptr<platform::Window> showInWindow(std::shared_ptr<platform::View> view)
{
    auto controller = std::make_shared<platform::ViewController>();
    controller->setView(std::move(view));
    return showInWindow(std::move(controller));
}

} // namespace testing_support
