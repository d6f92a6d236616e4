/*
 * Builds the application window with the root controller the property list names, and hands it to
 * the application and its delegate.
 */
#include "Platform/App/MainInterface.h"

#include "Platform/App/Backend.h"
#include "Platform/App/ClassRegistry.h"

namespace platform {

Result<std::shared_ptr<Window>, std::string> loadMainInterface(Application& application, Backend& backend,
                                                               const InfoPlist& infoPlist)
{
    const std::string& key = InfoPlistKey::rootViewControllerClass;
    std::shared_ptr<ViewController> root;
    // Asks for the raw value first, so a key of the wrong kind is an error while a missing key is
    // allowed.
    if (infoPlist.value(key)) {
        auto className = infoPlist.string(key);
        if (!className)
            return unexpected("the Info.json key " + key + " must name a view-controller class");
        root = ClassRegistry<ViewController>::shared().create(*className);
        if (!root)
            return unexpected("no view-controller class named \"" + *className + "\" (" + key + " in Info.json)");
    }
    // Made only after the checks that can fail, so an error leaves no window behind.
    auto window = backend.createWindow();
    window->setRootViewController(std::move(root));
    application.setWindow(window);
    if (const auto& delegate = application.delegate())
        delegate->setWindow(window);
    return window;
}

} // namespace platform
