// The orientation plugin of the all-in-one build, through the real bridge on the
// simulated device: both methods lock portrait and turn the device and the window.

#include "App/OrientationPlugin.h"
#include "Platform/App/ClassRegistry.h"
#include "tests/support/OrientationPluginFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace testing_support;
using platform::DeviceOrientation;
using platform::InterfaceOrientation;
namespace Mask = platform::OrientationMask;

namespace {

// Both names go through the same expectations: unlockLandscape, too, ends with a lock to portrait.
constexpr const char* methods[] = {"lockPortrait", "unlockLandscape"};

TEST_F(OrientationPluginTest, IsFoundByItsClassNameAndDescribesItsTwoPromiseMethods)
{
    // The lookup is by name and gives a general plugin, so the cast shows that the name leads to
    // this very class.
    auto plugin = std::dynamic_pointer_cast<app::OrientationPlugin>(bridge->plugin("OrientationPlugin"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->pluginId(), "OrientationPlugin");
    EXPECT_EQ(plugin->pluginName(), "OrientationPlugin");
    const auto& table = plugin->pluginMethods();
    // Asserted, because the lines below index the table.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].name(), "lockPortrait");
    EXPECT_EQ(table[1].name(), "unlockLandscape");
    for (const auto& method : table)
        EXPECT_EQ(method.returnType(), keelson::KELPluginReturnType::promise) << method.name();
    EXPECT_TRUE(platform::ClassRegistry<keelson::KELPlugin>::shared().contains("JsbPlugin"))
        << "this build has the configuration plugin too";
}

TEST_F(OrientationPluginTest, EitherMethodLocksPortraitAndTurnsTheDeviceAndALandscapeWindow)
{
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        // Widened first so that turning the device can take the window into landscape. It also
        // undoes the portrait lock left by the method of the previous round.
        delegate->orientationLock = Mask::portrait | Mask::landscape;
        platform::Device::current().setOrientation(DeviceOrientation::landscapeLeft);
        // Device and interface landscape are mirrored: with the device turned left, the interface
        // turns right to stay upright.
        ASSERT_EQ(window->interfaceOrientation(), InterfaceOrientation::landscapeRight) << "held in landscape";
        // Counted after the turn above, so the differences below come from the plugin call alone.
        int attempts = backend().rotationAttempts();
        std::size_t requests = backend().orientationUpdateRequests().size();

        EXPECT_THAT(call(method), testing::EndsWith(resolvedWithoutData));

        EXPECT_EQ(delegate->orientationLock, Mask::portrait);
        EXPECT_EQ(window->supportedInterfaceOrientations(), Mask::portrait);
        EXPECT_EQ(platform::Device::current().orientation(), DeviceOrientation::portrait);
        EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::portrait);
        EXPECT_EQ(backend().rotationAttempts(), attempts + 1);
        // Asserted, because back() on an empty list is undefined.
        ASSERT_EQ(backend().orientationUpdateRequests().size(), requests + 1);
        // The request refers to the controller weakly; lock() would give null if it were gone.
        EXPECT_EQ(backend().orientationUpdateRequests().back().lock(), host->viewController)
            << "the bridge's view controller is told to read its orientations again";
    }
}

TEST_F(OrientationPluginTest, WithoutTheAppsDelegateNothingChangesButTheCallIsStillResolved)
{
    // The second row has a delegate, but of the base class, so there is no orientationLock to set.
    struct Case {
        const char* name;
        std::shared_ptr<platform::ApplicationDelegate> delegate;
    } cases[] = {{"no delegate", nullptr}, {"another delegate", std::make_shared<platform::ApplicationDelegate>()}};
    for (const auto& c : cases) {
        for (const char* method : methods) {
            SCOPED_TRACE(std::string(c.name) + ", " + method);
            application().setDelegate(c.delegate);
            platform::Device::current().setOrientation(DeviceOrientation::landscapeLeft);
            // Makes sure the window starts in landscape; otherwise "unchanged" below would prove
            // nothing.
            ASSERT_EQ(window->interfaceOrientation(), InterfaceOrientation::landscapeRight);
            int attempts = backend().rotationAttempts();
            std::size_t requests = backend().orientationUpdateRequests().size();

            // The promise is resolved as in the successful case, so the page cannot tell from the
            // answer that nothing was turned.
            EXPECT_THAT(call(method), testing::EndsWith(resolvedWithoutData));

            EXPECT_EQ(platform::Device::current().orientation(), DeviceOrientation::landscapeLeft);
            EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::landscapeRight);
            EXPECT_EQ(backend().rotationAttempts(), attempts);
            EXPECT_EQ(backend().orientationUpdateRequests().size(), requests);
        }
    }
}

TEST_F(OrientationPluginTest, RightAfterLaunchTheWindowAllowsPortraitOnlyEvenWithTheDeviceInLandscape)
{
    // Turned before the window exists, so the window's first orientation is decided with the
    // device in landscape.
    platform::Device::current().setOrientation(DeviceOrientation::landscapeLeft);
    // As the backend launches: the delegate made by its class name, then a window shown.
    auto launched = platform::ClassRegistry<platform::ApplicationDelegate>::shared().create(app::appDelegateClassName);
    ASSERT_NE(std::dynamic_pointer_cast<app::AppDelegate>(launched), nullptr);
    application().setDelegate(launched);
    auto shown = platform::Backend::current().createWindow();
    application().setWindow(shown);
    shown->makeKeyAndVisible();

    // No lock was set on the new delegate in this test, so portrait comes from its initial state.
    EXPECT_EQ(shown->supportedInterfaceOrientations(), Mask::portrait);
    EXPECT_EQ(shown->interfaceOrientation(), InterfaceOrientation::portrait);
}

} // namespace
