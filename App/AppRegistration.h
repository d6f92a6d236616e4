#pragma once

namespace app {

// The delegate's runtime name, as the entry point hands it to the platform.
inline constexpr const char* appDelegateClassName = "AppDelegate";
// The configuration plugin's class name, as keelson.config.json's "packageClassList" names it.
inline constexpr const char* jsbPluginClassName = "JsbPlugin";

// Registers the app's classes, and before them the runtime's and the updater's.
void registerClasses();

} // namespace app
