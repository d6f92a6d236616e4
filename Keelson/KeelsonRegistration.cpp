#include "Keelson/KeelsonRegistration.h"

#include "Keelson/KELBridgeViewController.h"
#include "Keelson/KELConsolePlugin.h"
#include "Keelson/KELCookiesPlugin.h"
#include "Keelson/KELHttpPlugin.h"
#include "Keelson/KELLegacyPluginLayer.h"
#include "Keelson/KELPlugin.h"
#include "Keelson/KELWebViewPlugin.h"
#include "Keelson/SplashScreenPlugin.h"
#include "Platform/ClassRegistry.h"

namespace keelson {

void registerClasses()
{
    // The runtime's plugins and view controllers are added here as they land.
    registerLegacyPluginClasses();
    platform::ClassRegistry<KELPlugin>::shared().add<KELConsolePlugin>("KELConsolePlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<KELCookiesPlugin>("KELCookiesPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<KELHttpPlugin>("KELHttpPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<KELWebViewPlugin>("KELWebViewPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<SplashScreenPlugin>("SplashScreenPlugin");
    // The main interface names its root controller by class (Platform/MainInterface.h).
    platform::ClassRegistry<platform::ViewController>::shared().add<KELBridgeViewController>("KELBridgeViewController");
}

} // namespace keelson
