#pragma once

// The main interface: the application window and its root view controller, made at
// launch as the application property list says. Its "AppRootViewControllerClass"
// names the root controller's class among the registered view-controller classes
// (ClassRegistry<ViewController>); the window goes to the application and to its
// delegate (ApplicationDelegate::setWindow).

#include "Platform/App/Application.h"
#include "Platform/App/InfoPlist.h"
#include "Platform/Base/Result.h"

#include <memory>
#include <string>

namespace platform {

class Backend;

// The window, made by the backend, or the reason the package's main interface
// cannot be made (no class of that name, a name that is not text); then no window
// is made. A property list that names no class gives a window without a root
// controller, which the delegate may fill at launch.
Result<std::shared_ptr<Window>, std::string> loadMainInterface(Application& application, Backend& backend,
                                                               const InfoPlist& infoPlist);

} // namespace platform
