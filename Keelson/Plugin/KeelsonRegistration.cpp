/*
 * Fills the shared class registries, one for plugins and one for view controllers, so that objects
 * can later be made from a class name held as text. The legacy layer adds its plugin classes
 * first, then the runtime's own plugins follow, and the bridge's view controller comes last. A
 * class that is not added here or by the legacy layer is not put in a registry by this start-up
 * step.
 */
#include "Keelson/Plugin/KeelsonRegistration.h"

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Legacy/KELLegacyPluginLayer.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Keelson/Plugins/App/AppPlugin.h"
#include "Keelson/Plugins/Attribution/AttributionPlugin.h"
#include "Keelson/Plugins/Console/KELConsolePlugin.h"
#include "Keelson/Plugins/Cookies/KELCookiesPlugin.h"
#include "Keelson/Plugins/Device/DevicePlugin.h"
#include "Keelson/Plugins/Haptics/HapticsPlugin.h"
#include "Keelson/Plugins/Filesystem/FilesystemPlugin.h"
#include "Keelson/Plugins/Http/KELHttpPlugin.h"
#include "Keelson/Plugins/Keyboard/KeyboardPlugin.h"
#include "Keelson/Plugins/SafeArea/SafeAreaPlugin.h"
#include "Keelson/Plugins/SplashScreen/SplashScreenPlugin.h"
#include "Keelson/Plugins/StatusBar/StatusBarPlugin.h"
#include "Keelson/Plugins/WebView/KELWebViewPlugin.h"
#include "Platform/App/ClassRegistry.h"

namespace keelson {

void registerClasses()
{
    // The runtime's plugins and view controllers are added here as they land.
    registerLegacyPluginClasses();
    // The quoted name is plain text that the compiler does not compare with the class: renaming a
    // class leaves its lookup name as it was.
    platform::ClassRegistry<KELPlugin>::shared().add<KELConsolePlugin>("KELConsolePlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<KELCookiesPlugin>("KELCookiesPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<KELHttpPlugin>("KELHttpPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<KELWebViewPlugin>("KELWebViewPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<SplashScreenPlugin>("SplashScreenPlugin");
    // For the App, Attribution and Console plugins this text equals what identifier() returns, so
    // the two change together. It is not the name the page uses, which is jsName(): "AppPlugin"
    // here, "App" there.
    platform::ClassRegistry<KELPlugin>::shared().add<AppPlugin>("AppPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<DevicePlugin>("DevicePlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<HapticsPlugin>("HapticsPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<KeyboardPlugin>("KeyboardPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<StatusBarPlugin>("StatusBarPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<SafeAreaPlugin>("SafeAreaPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<AttributionPlugin>("AttributionPlugin");
    platform::ClassRegistry<KELPlugin>::shared().add<FilesystemPlugin>("FilesystemPlugin");
    // The main interface names its root controller by class (Platform/App/MainInterface.h).
    platform::ClassRegistry<platform::ViewController>::shared().add<KELBridgeViewController>("KELBridgeViewController");
}

} // namespace keelson
