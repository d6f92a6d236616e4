#pragma once

// The whole runtime on the simulated device, as the app starts it: a
// KELBridgeViewController over a fixture app package (public/, keelson.config.json,
// Info.json) in a fresh folder, with a fresh data container. Tests act as the page
// through the headless web view (messages in, scheme requests in, answers out) and
// can "launch" again over the same data.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Headless/HeadlessWebCookieStore.h"
#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Net/CookieStorage.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/TemporaryDirectory.h"

#include <memory>
#include <string>

namespace testing_support {

class HeadlessAppHost {
public:
    HeadlessAppHost()
    {
        platform::DataContainer::configure(data.path());
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        platform::headless::HeadlessWebCookieStore::resetShared();
        package.writeInfoPlist(R"({"CFBundleIdentifier": "com.example.game", "CFBundleVersion": "1",
                                   "CFBundleShortVersionString": "1.0.0"})");
    }
    ~HeadlessAppHost() { platform::DataContainer::configure(std::nullopt); }

    // Builds the controller and loads its view, as the window does at start-up.
    template <typename Controller = keelson::KELBridgeViewController>
    std::shared_ptr<Controller> launch()
    {
        auto made = std::make_shared<Controller>(package.appPackage(), store);
        controller = made;
        made->loadViewIfNeeded();
        return made;
    }

    platform::headless::HeadlessWebView& webView() const
    {
        return dynamic_cast<platform::headless::HeadlessWebView&>(*controller->webView());
    }

    // The page asks the local scheme for the path.
    std::shared_ptr<platform::headless::RecordedSchemeTask> request(const std::string& path) const
    {
        return webView().startSchemeTask({controller->keelsonBridge()->getLocalUrl() + path});
    }

    InstancePackage package;
    TemporaryDirectory data;
    // One store for every launch: what the app keeps between starts.
    keelson::KeyValueStore store{keelson::KeyValueStore::Backend::ephemeral()};
    std::shared_ptr<keelson::KELBridgeViewController> controller;
};

} // namespace testing_support
