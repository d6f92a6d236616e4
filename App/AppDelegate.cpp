#include "App/AppDelegate.h"

namespace app {

bool AppDelegate::didFinishLaunching(platform::Application&, const platform::LaunchOptions&) { return true; }

} // namespace app
