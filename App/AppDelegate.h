#pragma once

#include "Platform/Application.h"

#include <memory>

namespace app {

// The application delegate: it holds the window and the app-wide orientation lock
// that the app's plugins change, and hands everything else on to the runtime.
class AppDelegate : public platform::ApplicationDelegate {
public:
    bool didFinishLaunching(platform::Application& application, const platform::LaunchOptions& options) override;
    std::optional<platform::InterfaceOrientationMask> supportedInterfaceOrientations(platform::Application&,
                                                                                     platform::Window&) override
    {
        return orientationLock;
    }

    // Set by the framework once the main interface made the window.
    std::shared_ptr<platform::Window> window;
    // Written on the main thread only: here, by the orientation plugin and by the
    // app's view controller (which repairs an empty lock).
    platform::InterfaceOrientationMask orientationLock = platform::OrientationMask::portrait;
};

} // namespace app
