#pragma once

// The orientation plugin on a bridge (found through "packageClassList"), in an app
// whose delegate is the app's AppDelegate and whose application window on the
// simulated device shows the bridge's view controller. The device's orientation
// starts unknown; the application is put back as it was afterwards. Used by the
// tests of both builds.

#include "App/AppDelegate.h"
#include "App/AppRegistration.h"
#include "Platform/App/Application.h"
#include "Platform/App/Device.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "tests/support/BridgeFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testing_support {

class OrientationPluginTest : public BridgeTest {
protected:
    void SetUp() override
    {
        app::registerClasses();
        platform::Device::current().setOrientation(platform::DeviceOrientation::unknown);
        window = platform::Backend::current().createWindow();
        window->setRootViewController(host->viewController);
        application().setDelegate(delegate);
        application().setWindow(window);
        window->makeKeyAndVisible();
        createBridge(R"({"packageClassList":["OrientationPlugin"]})");
    }
    void TearDown() override
    {
        application().setWindow(nullptr);
        application().setDelegate(nullptr);
        platform::Device::current().setOrientation(platform::DeviceOrientation::unknown);
    }

    static platform::Application& application() { return platform::Application::shared(); }
    static platform::headless::HeadlessBackend& backend()
    {
        return dynamic_cast<platform::headless::HeadlessBackend&>(platform::Backend::current());
    }

    // Calls the method as the page does; the one answer script the page got.
    std::string call(const std::string& method)
    {
        std::size_t before = scripts().size();
        bridge->receiveMessage(callMessage("OrientationPlugin", method, "turn"));
        settle();
        if (scripts().size() != before + 1) {
            ADD_FAILURE() << method << ": expected one answer, got " << scripts().size() - before;
            return {};
        }
        return scripts().back();
    }

    // What an answer resolving without data ends with.
    static constexpr const char* resolvedWithoutData = "success: true,\n data: undefined\n })";

    std::shared_ptr<app::AppDelegate> delegate = std::make_shared<app::AppDelegate>();
    std::shared_ptr<platform::Window> window;
};

} // namespace testing_support
