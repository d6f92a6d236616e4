/*
 * Ties class names to types in the shared registries, so that the delegate, the plugins and the
 * root controller can be found by name. It has to run before the first lookup of such a name.
 */
#include "App/AppRegistration.h"

#include "App/AppDelegate.h"
#include "App/OrientationPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/ClassRegistry.h"
#include "TidewellKeelsonUpdater/Plugin/UpdaterRegistration.h"

#ifndef APP_SHARED_LIBRARY_BUILD
#include "App/AppBridgeViewController.h"
#include "App/JsbPlugin.h"
#endif

namespace app {

void registerClasses()
{
    keelson::registerClasses();
    tidewell::registerClasses();
    platform::ClassRegistry<platform::ApplicationDelegate>::shared().add<AppDelegate>(appDelegateClassName);
    platform::ClassRegistry<keelson::KELPlugin>::shared().add<OrientationPlugin>(orientationPluginClassName);
#ifndef APP_SHARED_LIBRARY_BUILD
    // The names must match the configuration's spelling exactly, or the lookup finds no class.
    platform::ClassRegistry<keelson::KELPlugin>::shared().add<JsbPlugin>(jsbPluginClassName);
    platform::ClassRegistry<platform::ViewController>::shared().add<AppBridgeViewController>(
        appBridgeViewControllerClassName);
#endif
}

} // namespace app
