#include "App/AppRegistration.h"

#include "App/AppDelegate.h"
#include "App/JsbPlugin.h"
#include "Keelson/KELPlugin.h"
#include "Keelson/KeelsonRegistration.h"
#include "Platform/ClassRegistry.h"
#include "TidewellKeelsonUpdater/UpdaterRegistration.h"

namespace app {

void registerClasses()
{
    keelson::registerClasses();
    tidewell::registerClasses();
    platform::ClassRegistry<platform::ApplicationDelegate>::shared().add<AppDelegate>(appDelegateClassName);
    platform::ClassRegistry<keelson::KELPlugin>::shared().add<JsbPlugin>(jsbPluginClassName);
}

} // namespace app
