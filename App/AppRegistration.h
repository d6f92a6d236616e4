#pragma once

namespace app {

// The delegate's runtime name, as the entry point hands it to the platform.
inline constexpr const char* appDelegateClassName = "AppDelegate";

// Registers the app's classes, and before them the runtime's and the updater's.
void registerClasses();

} // namespace app
