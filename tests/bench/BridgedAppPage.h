#pragma once

// The runtime as the app runs it, for the measured runs of the engine benchmarks: a
// KELBridgeViewController on the GTK backend over an app package in a fresh folder
// (the real native-bridge.js, logging off as in a release build), shown in a window.
// Pages report to the benchmark through one extra script-message handler, "report",
// outside the timed work. Everything here lives as long as the process.

#include "Keelson/KELBridgeViewController.h"
#include "Keelson/KeelsonRegistration.h"
#include "Keelson/UTF8File.h"
#include "Platform/AppPackage.h"
#include "Platform/Backend.h"
#include "Platform/CookieStorage.h"
#include "Platform/DataContainer.h"
#include "Platform/Dispatch.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/UserContentController.h"
#include "tests/bench/PageTiming.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/unit/InstancePackage.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace bench_support {

// The GTK backend, the runtime's classes and a data container of the process's own.
// Once per process, before any page.
inline void installGtkRuntime(const std::string& applicationId)
{
    static testing_support::TemporaryDirectory data;
    platform::gtk::BackendOptions options;
    options.applicationId = applicationId;
    options.nonUnique = true;
    platform::Backend::install(platform::gtk::createBackend(options));
    keelson::registerClasses();
    platform::DataContainer::configure(data.path());
    platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
}

// The controller of the app, with the "report" handler added to the content
// controller the runtime gives its web view.
class ReportingBridgeViewController final : public keelson::KELBridgeViewController {
public:
    using KELBridgeViewController::KELBridgeViewController;
    using KELBridgeViewController::webView;

    std::shared_ptr<platform::WebView> webView(const platform::WebViewConfiguration& configuration) override
    {
        configuration.userContentController->addScriptMessageHandler("report", reports);
        return KELBridgeViewController::webView(configuration);
    }

    std::shared_ptr<PageReports> reports = std::make_shared<PageReports>();
};

// An app package (Resources/public/... written by the caller, then keelson.config.json
// and Info.json) and, once started, the controller showing its start page.
class BridgedAppPage {
public:
    BridgedAppPage()
    {
        auto script = keelson::readUTF8File(NATIVE_BRIDGE_SCRIPT);
        if (!script) {
            std::fprintf(stderr, "no bridge script at %s\n", NATIVE_BRIDGE_SCRIPT);
            std::abort();
        }
        package.write("native-bridge.js", *script);
        package.writeInfoPlist(R"({"CFBundleIdentifier": "com.example.bench", "CFBundleVersion": "1",
                                   "CFBundleShortVersionString": "1.0.0"})");
    }

    // Starts the runtime over the package with this class list in its configuration.
    void start(const std::string& packageClassListJson)
    {
        package.writeConfig(R"({"packageClassList": )" + packageClassListJson + "}");
        controller = std::make_shared<ReportingBridgeViewController>(
            std::make_shared<platform::AppPackage>(package.resources().parent_path()),
            keelson::KeyValueStore(keelson::KeyValueStore::Backend::ephemeral()));
        window = platform::Backend::current().createWindow();
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
    }

    void evaluate(const std::string& script) { controller->webView()->evaluateJavaScript(script); }
    PageReports& reports() { return *controller->reports; }

    testing_support::InstancePackage package;
    std::shared_ptr<ReportingBridgeViewController> controller;
    std::shared_ptr<platform::Window> window;
};

} // namespace bench_support
