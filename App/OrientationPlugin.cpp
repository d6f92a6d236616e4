/*
 * Turns the two script calls into constant change records and sends both down one path:
 * changeThenResolve queues the work on the main queue, where applyChange writes the delegate's
 * lock and the call is then resolved. The plugin keeps no orientation state of its own, so the
 * last change to run decides.
 */
#include "App/OrientationPlugin.h"

#include "App/AppDelegate.h"
#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/App/Application.h"
#include "Platform/Threads/Dispatch.h"

namespace app {

namespace {

using platform::DeviceOrientation;
namespace OrientationMask = platform::OrientationMask;

constexpr OrientationPlugin::OrientationChange portraitLock{OrientationMask::portrait, DeviceOrientation::portrait,
                                                            false};
#ifdef APP_SHARED_LIBRARY_BUILD
// With skipRotation set, the portrait orientation given here is not applied; only the mask
// matters.
constexpr OrientationPlugin::OrientationChange landscapeUnlock{OrientationMask::portrait | OrientationMask::landscape,
                                                               DeviceOrientation::portrait, true};
#else
constexpr OrientationPlugin::OrientationChange landscapeUnlock = portraitLock;
#endif

} // namespace

OrientationPlugin::OrientationPlugin(const std::shared_ptr<keelson::KELBridgeProtocol>& bridge, std::string pluginId,
                                     std::string pluginName)
    : KELPlugin(bridge, std::move(pluginId), std::move(pluginName))
{
}

const std::vector<keelson::KELPluginMethod>& OrientationPlugin::pluginMethods() const
{
    // One table serves all instances, so the returned reference stays valid. The names are those
    // the script calls.
    static const std::vector<keelson::KELPluginMethod> methods{
        {"lockPortrait", keelson::KELPluginReturnType::promise, &OrientationPlugin::lockPortrait},
        {"unlockLandscape", keelson::KELPluginReturnType::promise, &OrientationPlugin::unlockLandscape},
    };
    return methods;
}

void OrientationPlugin::lockPortrait(const keelson::KELPluginCallPtr& call) { changeThenResolve(call, portraitLock); }

void OrientationPlugin::unlockLandscape(const keelson::KELPluginCallPtr& call)
{
    changeThenResolve(call, landscapeUnlock);
}

void OrientationPlugin::changeThenResolve(const keelson::KELPluginCallPtr& call, OrientationChange change)
{
    // Needs the plugin to be owned by a shared_ptr already. The closure holds plugin and call, so
    // both outlive this return.
    auto self = std::static_pointer_cast<const OrientationPlugin>(shared_from_this());
    platform::Dispatch::main().async([self, call, change] {
        self->applyChange(change);
        call->resolve();
    });
}

// An early return still lets the queued block resolve the call.
void OrientationPlugin::applyChange(const OrientationChange& change) const
{
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
    if (!delegate)
        return;
    // Written first, because the delegate answers with this mask when asked for the supported
    // orientations.
    delegate->orientationLock = change.mask;
    if (!change.skipRotation)
        platform::Device::current().setOrientation(change.orientation);
    platform::ViewController::attemptRotationToDeviceOrientation();
    // A plugin without a bridge, or a bridge without a controller, skips just this step.
    if (auto owner = bridge())
        if (auto controller = owner->viewController())
            controller->setNeedsUpdateOfSupportedInterfaceOrientations();
}

} // namespace app
