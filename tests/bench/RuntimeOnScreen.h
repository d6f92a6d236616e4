#pragma once

// What the engine benchmarks' runtime hosts start with: the GTK backend under the
// given application id, the runtime's classes, the data container in DATA_DIR, and
// the bridge view controller over the app package in PACKAGE_DIR shown in a window.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Threads/Dispatch.h"

#include <memory>
#include <string>

namespace bench_support {

struct RuntimeOnScreen {
    std::shared_ptr<keelson::KELBridgeViewController> controller;
    std::shared_ptr<platform::Window> window;
};

inline RuntimeOnScreen showRuntime(const std::string& applicationId, const std::string& packageDir,
                                   const std::string& dataDir)
{
    platform::Dispatch::adoptCurrentThreadAsMain();
    platform::gtk::BackendOptions options;
    options.applicationId = applicationId;
    options.nonUnique = true;
    platform::Backend::install(platform::gtk::createBackend(options));
    keelson::registerClasses();
    platform::DataContainer::configure(dataDir);
    platform::CookieStorage::configureShared(platform::DataContainer::libraryDirectory() / "Cookies" /
                                             "cookies.sqlite");

    RuntimeOnScreen shown;
    shown.controller =
        std::make_shared<keelson::KELBridgeViewController>(std::make_shared<platform::AppPackage>(packageDir));
    shown.window = platform::Backend::current().createWindow();
    shown.window->setRootViewController(shown.controller);
    shown.window->makeKeyAndVisible();
    return shown;
}

} // namespace bench_support
