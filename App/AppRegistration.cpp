#include "App/AppRegistration.h"

#include "App/AppDelegate.h"
#include "Keelson/KeelsonRegistration.h"
#include "Platform/ClassRegistry.h"
#include "TidewellKeelsonUpdater/UpdaterRegistration.h"

namespace app {

void registerClasses()
{
    keelson::registerClasses();
    tidewell::registerClasses();
    platform::ClassRegistry<platform::ApplicationDelegate>::shared().add<AppDelegate>(appDelegateClassName);
}

} // namespace app
