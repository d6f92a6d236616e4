#pragma once

namespace app {

// The delegate's runtime name, as the entry point hands it to the platform.
inline constexpr const char* appDelegateClassName = "AppDelegate";
// The app's plugins' class names, as keelson.config.json's "packageClassList" names them.
inline constexpr const char* jsbPluginClassName = "JsbPlugin";
inline constexpr const char* orientationPluginClassName = "OrientationPlugin";
// The root controller's class name, as Info.json's "AppRootViewControllerClass" names it.
inline constexpr const char* appBridgeViewControllerClassName = "AppBridgeViewController";

// Registers the app's classes, and before them the runtime's and the updater's. The
// shared-library build has neither the configuration plugin nor the app's view
// controller: its main interface uses the runtime's KELBridgeViewController.
void registerClasses();

} // namespace app
