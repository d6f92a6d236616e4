#pragma once

// The app's screen: the runtime's bridge view controller with the app's two plugins
// (the orientation plugin and the configuration plugin "jsb") registered as ready
// instances, an empty orientation lock put back to portrait, and a non-bouncing,
// inset-free look on its web view, whose background is the splash screen's colour
// (opaque, so the first frame is that colour) or, without a splash screen, clear.
// The look is applied again each time
// the screen appears and each time the application becomes active, so nothing the
// page or the system changed in between survives.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Platform/App/NotificationCenter.h"

#include <memory>
#include <optional>

namespace app {

class AppBridgeViewController : public keelson::KELBridgeViewController {
public:
    // The app package and the key-value store default to the running app's.
    explicit AppBridgeViewController(std::shared_ptr<const platform::AppPackage> package = nullptr,
                                     std::optional<keelson::KeyValueStore> store = std::nullopt);
    ~AppBridgeViewController() override;

    // Registers the plugins and observes activation, each once per controller, then
    // applies the look. Runs right after the bridge exists, before the start page
    // loads, so the plugins' scripts are in place for the first page.
    void keelsonDidLoad() override;
    // The base class's focus handling, then the look.
    void viewDidAppear(bool animated) override;
    virtual void handleAppDidBecomeActive();

    // The two app plugins have been handed to the bridge.
    bool customPluginsRegistered = false;
    // The did-become-active observation is installed.
    bool hostObserversRegistered = false;

private:
    void applyHostAppearance();

    platform::ObserverToken didBecomeActiveObservation_ = 0;
};

} // namespace app
