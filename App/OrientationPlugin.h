#pragma once

// The plugin "OrientationPlugin": the game pins the screen orientation. Each method
// writes the application delegate's orientation lock, turns the device unless told
// not to, and has the window re-read what it supports, all on the main queue; the
// call is resolved without data from there afterwards and never rejected.
//
// In this build both "lockPortrait" and "unlockLandscape" lock portrait. In the
// shared-library build "unlockLandscape" allows portrait and both landscapes and
// leaves the device as it is held.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Platform/App/Device.h"
#include "Platform/App/ScreenAppearance.h"

#include <memory>
#include <string>
#include <vector>

namespace app {

class OrientationPlugin final : public keelson::KELPlugin, public keelson::KELBridgedPlugin {
public:
    // What one method asks of the main thread.
    struct OrientationChange {
        platform::InterfaceOrientationMask mask;
        platform::DeviceOrientation orientation;
        bool skipRotation;
    };

    OrientationPlugin() = default;
    OrientationPlugin(const std::shared_ptr<keelson::KELBridgeProtocol>& bridge, std::string pluginId,
                      std::string pluginName);

    std::string identifier() const override { return "OrientationPlugin"; }
    std::string jsName() const override { return "OrientationPlugin"; }
    const std::vector<keelson::KELPluginMethod>& pluginMethods() const override;

    void lockPortrait(const keelson::KELPluginCallPtr& call);
    void unlockLandscape(const keelson::KELPluginCallPtr& call);

private:
    // Queues the change on the main queue and resolves the call there after it.
    void changeThenResolve(const keelson::KELPluginCallPtr& call, OrientationChange change);
    // Main thread. Nothing when the application's delegate is not the app's.
    void applyChange(const OrientationChange& change) const;
};

} // namespace app
