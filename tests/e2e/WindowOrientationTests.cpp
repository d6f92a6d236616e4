// The window's orientation on GTK under Xvfb: a real top-level window takes the
// shape of the orientation it may take (portrait taller than wide), when it is
// shown and when a real page locks portrait through the real bridge while the
// window is on screen in landscape. Sizes are the window's allocation.

#include "App/AppDelegate.h"
#include "App/AppRegistration.h"
#include "Keelson/Instance/KELBridgeViewController.h"
#include "Platform/App/Application.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/App/Device.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Gtk/TopLevelWindow.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/BridgeViewControllerOver.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/Patience.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using platform::DeviceOrientation;
using platform::MainLoop;
namespace Mask = platform::OrientationMask;

namespace {

using testing_support::patience;

struct Allocation {
    int width = 0;
    int height = 0;
    bool operator==(const Allocation&) const = default;
};

void PrintTo(const Allocation& size, std::ostream* out) { *out << size.width << "x" << size.height; }

// The GTK backend's window size before any turn; a portrait window is it swapped.
constexpr Allocation landscapeShaped{1024, 768};
constexpr Allocation portraitShaped{768, 1024};

Allocation allocationOf(const platform::Window& window)
{
    auto* widget = GTK_WIDGET(dynamic_cast<const platform::gtk::TopLevelWindow&>(window).gtkWindow());
    return {gtk_widget_get_width(widget), gtk_widget_get_height(widget)};
}

// The app's delegate with the given lock, the device held the given way; undone afterwards.
class WindowOrientationOnGtk : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testing_support::installGtkTestBackend("com.tidewell.test.e2e.orientation");
        app::registerClasses();
    }

    void TearDown() override
    {
        application().setWindow(nullptr);
        application().setDelegate(nullptr);
        platform::Device::current().setOrientation(DeviceOrientation::unknown);
        MainLoop::drain();
    }

    static platform::Application& application() { return platform::Application::shared(); }

    void holdApp(platform::InterfaceOrientationMask lock, DeviceOrientation device)
    {
        delegate->orientationLock = lock;
        application().setDelegate(delegate);
        platform::Device::current().setOrientation(device);
    }

    // The window's allocation once GTK has laid it out as wanted (or as it is then).
    static Allocation waitForAllocation(const platform::Window& window, Allocation wanted)
    {
        MainLoop::runUntil([&] { return allocationOf(window) == wanted; }, patience);
        return allocationOf(window);
    }

    std::shared_ptr<app::AppDelegate> delegate = std::make_shared<app::AppDelegate>();
};

TEST_F(WindowOrientationOnGtk, AWindowIsShownInTheShapeOfTheOrientationItMayTake)
{
    struct Case {
        const char* name;
        platform::InterfaceOrientationMask lock;
        DeviceOrientation device;
        Allocation shown;
    } cases[] = {
        {"portrait only, device in landscape", Mask::portrait, DeviceOrientation::landscapeLeft, portraitShaped},
        {"landscape allowed, device in landscape", 26, DeviceOrientation::landscapeLeft, landscapeShaped},
        {"landscape allowed, device upright", 26, DeviceOrientation::portrait, portraitShaped},
        {"landscape allowed, device unknown: as the window is", 26, DeviceOrientation::unknown, landscapeShaped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        holdApp(c.lock, c.device);
        auto window = testing_support::showInWindow(std::make_shared<platform::View>());
        EXPECT_EQ(waitForAllocation(*window, c.shown), c.shown);
    }
}

// A KELBridgeViewController as the application window's root, over a fixture app
// package listing the orientation plugin, as the shared-library build starts.
class PageLockingPortrait : public WindowOrientationOnGtk {
protected:
    void SetUp() override
    {
        platform::DataContainer::configure(data.path());
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        testing_support::copyBridgeScript(package, NATIVE_BRIDGE_SCRIPT);
        package.writeConfig(R"({"packageClassList": ["OrientationPlugin"]})");
    }
    void TearDown() override
    {
        window.reset();
        controller.reset();
        WindowOrientationOnGtk::TearDown();
        platform::DataContainer::configure(std::nullopt);
    }

    void launch(const std::string& pageScript)
    {
        package.write("public/index.html", "<!doctype html><script>" + pageScript + "</script>");
        controller = testing_support::bridgeViewControllerOver(package);
        window = platform::Backend::current().createWindow();
        window->setRootViewController(controller);
        application().setWindow(window);
        window->makeKeyAndVisible();
    }

    // The JSON text of the script's value in the page.
    std::optional<std::string> evaluate(const std::string& script)
    {
        auto result = std::make_shared<std::optional<platform::ScriptResult>>();
        controller->webView()->evaluateJavaScript(script, [result](const platform::ScriptResult& r) { *result = r; });
        MainLoop::runUntil([&] { return result->has_value(); }, patience);
        if (!*result || !**result)
            return std::nullopt;
        return ***result;
    }

    testing_support::InstancePackage package;
    testing_support::TemporaryDirectory data;
    std::shared_ptr<keelson::KELBridgeViewController> controller;
    std::shared_ptr<platform::Window> window;
};

TEST_F(PageLockingPortrait, TurnsTheLandscapeWindowOnScreenToPortraitAndResolvesWithNothing)
{
    holdApp(26, DeviceOrientation::landscapeLeft);
    // The page waits for the test's go, so the window is on screen in landscape first.
    launch("window.lock = () => Keelson.Plugins.OrientationPlugin.lockPortrait()"
           "  .then(value => document.title = 'resolved ' + typeof value, e => document.title = 'rejected');");
    ASSERT_EQ(waitForAllocation(*window, landscapeShaped), landscapeShaped);
    ASSERT_TRUE(MainLoop::runUntil([&] { return evaluate("typeof window.lock") == "\"function\""; }, patience));

    evaluate("window.lock(); true");

    EXPECT_EQ(waitForAllocation(*window, portraitShaped), portraitShaped);
    EXPECT_TRUE(MainLoop::runUntil([&] { return evaluate("document.title") == "\"resolved undefined\""; }, patience))
        << evaluate("document.title").value_or("no title");
    EXPECT_EQ(delegate->orientationLock, Mask::portrait);
    EXPECT_EQ(platform::Device::current().orientation(), DeviceOrientation::portrait);
}

} // namespace
