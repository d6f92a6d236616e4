#pragma once

// A bridge as the bridge view controller makes it, on the simulated device: an app
// package in a fresh folder (with a small native-bridge.js of its own), a headless
// web view, a host with a view controller that is the bridge's delegate, and
// recording stand-ins for the delegation and asset handlers. Tests post the page's messages to the bridge and
// read the scripts the web view was asked to evaluate.

#include "Keelson/KeelsonBridge.h"
#include "Keelson/Log/KELLog.h"
#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/Backend.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/EchoPlugin.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/Patience.h"
#include "tests/support/SettleBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using namespace std::chrono_literals;

class RecordingAssetHandler final : public keelson::AssetPathSink {
public:
    void setAssetPath(const std::filesystem::path& path) override
    {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
    }
    std::vector<std::filesystem::path> paths() const
    {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::optional<std::string> mediaOrigin() override { return offeredMediaOrigin; }

    std::optional<std::string> offeredMediaOrigin;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> paths_;
};

class BridgeTest : public testing::Test {
protected:
    BridgeTest()
    {
        keelson::KELLog::setEnableLogging(true);
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        keelson::registerClasses();
        platform::ClassRegistry<keelson::KELPlugin>::shared().add<EchoPlugin>("EchoPlugin");
        package.write("native-bridge.js", nativeBridgeSource);
    }
    ~BridgeTest() override
    {
        bridge.reset();
        platform::MainLoop::drain();
    }

    // The bridge over keelson.config.json with this text.
    std::shared_ptr<keelson::KeelsonBridge> createBridge(const std::string& configJson = "{}",
                                                         bool autoRegisterPlugins = true)
    {
        auto configuration = package.configuration(configJson);
        bridge = keelson::KeelsonBridge::create({configuration, host, std::make_shared<keelson::LegacyConfigParser>(),
                                                 assets, handler, autoRegisterPlugins, package.appPackage()});
        return bridge;
    }

    // The bridge queue has run what was queued, and the main queue what that posted.
    void settle() const { settleBridge(*bridge, headlessPatience); }

    bool waitForScripts(std::size_t count) const
    {
        return platform::MainLoop::runUntil([&] { return webView->evaluatedScripts().size() >= count; }, 5s);
    }
    const std::vector<std::string>& scripts() const { return webView->evaluatedScripts(); }

    std::vector<std::string> userScriptSources() const
    {
        std::vector<std::string> sources;
        for (const auto& script : handler->controller.userScripts())
            sources.push_back(script.source);
        return sources;
    }

    static std::string callMessage(const std::string& pluginId, const std::string& method,
                                   const std::string& callbackId, const std::string& optionsJson = "{}")
    {
        return R"({"type":"message","pluginId":")" + pluginId + R"(","methodName":")" + method + R"(","callbackId":")" +
            callbackId + R"(","options":)" + optionsJson + "}";
    }

    InstancePackage package;
    std::shared_ptr<platform::headless::HeadlessWebView> webView =
        std::make_shared<platform::headless::HeadlessWebView>(platform::WebViewConfiguration{});
    std::shared_ptr<BridgeHost> host = [this] {
        auto made = std::make_shared<BridgeHost>(webView);
        made->viewController = std::make_shared<platform::ViewController>();
        made->viewController->loadViewIfNeeded();
        return made;
    }();
    std::shared_ptr<RecordingDelegationHandler> handler = std::make_shared<RecordingDelegationHandler>();
    std::shared_ptr<RecordingAssetHandler> assets = std::make_shared<RecordingAssetHandler>();
    std::shared_ptr<keelson::KeelsonBridge> bridge;
};

} // namespace testing_support
