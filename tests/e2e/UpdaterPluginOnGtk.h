#pragma once

// The real updater plugin in a real WebKitGTK web view, in this process: a fixture
// app package with the bridge script from the source tree (NATIVE_BRIDGE_SCRIPT),
// whose class list's "KeelsonUpdaterPlugin" keeps its values in this test's user
// defaults and library folder. A test writes the package's configuration and pages,
// launches, and reads the page through scripts.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Store/UserDefaults.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"
#include "TidewellKeelsonUpdater/Plugin/UpdaterRegistration.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/BridgeViewControllerOver.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/LiveStdout.h"
#include "tests/support/Patience.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace testing_support {

class UpdaterPluginOnGtk : public testing::Test {
protected:
    void SetUp() override
    {
        platform::DataContainer::configure(data.path());
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        platform::ClassRegistry<keelson::KELPlugin>::shared().add("KeelsonUpdaterPlugin", [this] {
            return std::make_shared<tidewell::KeelsonUpdaterPlugin>(tidewell::UpdaterEnvironment{
                &defaults, libraryDir(), package.appPackage(), [] { return std::string("device-e2e"); }});
        });
        copyBridgeScript(package, NATIVE_BRIDGE_SCRIPT);
        package.writeInfoPlist(R"({"CFBundleIdentifier": "com.example.game", "CFBundleVersion": "1",
                                   "CFBundleShortVersionString": "1.0.0"})");
    }

    void TearDown() override
    {
        window.reset();
        controller.reset();
        platform::MainLoop::drain();
        platform::DataContainer::configure(std::nullopt);
        tidewell::registerClasses(); // the class list's plugin over the app's own stores again
    }

    std::filesystem::path libraryDir() const { return data.path() / "Library"; }

    void launch()
    {
        controller = bridgeViewControllerOver(package);
        window = showInWindow(controller);
    }

    // The script's value in the page; none when it threw or never answered.
    std::optional<keelson::JSValue> evaluate(const std::string& script)
    {
        // Held by the completion too: it may come after this frame gave up on it.
        auto answer = std::make_shared<std::optional<platform::ScriptResult>>();
        controller->webView()->evaluateJavaScript(script,
                                                  [answer](const platform::ScriptResult& result) { *answer = result; });
        platform::MainLoop::runUntil([&] { return answer->has_value(); }, patience);
        if (!answer->has_value() || !**answer)
            return std::nullopt;
        auto parsed = keelson::parseJSON(***answer);
        if (!parsed)
            return std::nullopt;
        return std::move(parsed).value();
    }
    // The script's value when it is a text.
    std::optional<std::string> pageText(const std::string& script)
    {
        auto value = evaluate(script);
        const auto* text = value ? value->as<std::string>() : nullptr;
        return text ? std::optional<std::string>(*text) : std::nullopt;
    }

    // Asks until the script's text is `expected`.
    void waitForPageText(const std::string& script, const std::string& expected)
    {
        std::optional<std::string> last;
        bool shown = platform::MainLoop::runUntil(
            [&] {
                last = pageText(script);
                return last == expected;
            },
            patience);
        EXPECT_TRUE(shown) << "the page shows " << last.value_or("nothing") << ", not " << expected;
    }

    // First, so it goes last: after the view, whose web processes write into it too.
    LiveStdout log;
    InstancePackage package;
    TemporaryDirectory data;
    platform::UserDefaults defaults{data.path() / "Library" / "Preferences" / "updater.json"};
    std::shared_ptr<keelson::KELBridgeViewController> controller;
    std::shared_ptr<platform::Window> window;
};

} // namespace testing_support
