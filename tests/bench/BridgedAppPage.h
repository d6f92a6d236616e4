#pragma once

// The runtime as the app runs it, for the measured runs of the engine benchmarks: a
// KELBridgeViewController on the GTK backend over an app package in a fresh folder
// (tests/bench/BenchAppPackage.h), shown in a window.
// Pages report to the benchmark through one extra script-message handler, "report",
// outside the timed work. Everything here lives as long as the process.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Threads/Dispatch.h"
#include "Platform/Web/UserContentController.h"
#include "tests/bench/BenchAppPackage.h"
#include "tests/bench/PageTiming.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"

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

// An app package (Resources/public/... written by the caller) and, once started,
// the controller showing its start page.
class BridgedAppPage {
public:
    // Starts the runtime over the package with this class list in its configuration
    // and waits for the start page's "ready".
    void start(const std::string& packageClassListJson)
    {
        package.writeConfig(R"({"packageClassList": )" + packageClassListJson + "}");
        controller = std::make_shared<ReportingBridgeViewController>(
            package.appPackage(), keelson::KeyValueStore(keelson::KeyValueStore::Backend::ephemeral()));
        window = testing_support::showInWindow(controller);
        reports().expectReady("bridged");
    }

    void evaluate(const std::string& script) { controller->webView()->evaluateJavaScript(script); }
    PageReports& reports() { return *controller->reports; }

    BenchAppPackage package;
    std::shared_ptr<ReportingBridgeViewController> controller;
    std::shared_ptr<platform::Window> window;
};

} // namespace bench_support
