#pragma once

#include "Platform/Application.h"

namespace app {

// The application delegate. It handles no lifecycle event itself; the runtime's
// pieces observe the application's notifications.
class AppDelegate : public platform::ApplicationDelegate {
public:
    bool didFinishLaunching(platform::Application& application, const platform::LaunchOptions& options) override;
};

} // namespace app
