// The shared-library build's app shell (libapp_shell.so over the shared runtime and
// platform): its registration offers the orientation plugin and no configuration
// plugin, and its "unlockLandscape" allows landscape without turning the device.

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

using SharedBuildOrientationPlugin = OrientationPluginTest;

TEST_F(SharedBuildOrientationPlugin, IsFoundByItsClassNameFromTheSharedLibrarysRegistrationAlone)
{
    // The cast checks more than presence: the object made by the library must be of the very type
    // this test was compiled against.
    EXPECT_NE(std::dynamic_pointer_cast<app::OrientationPlugin>(bridge->plugin("OrientationPlugin")), nullptr);
    EXPECT_FALSE(platform::ClassRegistry<keelson::KELPlugin>::shared().contains("JsbPlugin"));
    EXPECT_EQ(bridge->plugin("jsb"), nullptr);
}

TEST_F(SharedBuildOrientationPlugin, UnlockLandscapeAllowsLandscapeAndLeavesTheDeviceAsItIsHeld)
{
    // Turning the device before the call, with the window staying portrait, proves the lock is in
    // force, so the later change comes from the call.
    platform::Device::current().setOrientation(DeviceOrientation::landscapeLeft);
    ASSERT_EQ(window->interfaceOrientation(), InterfaceOrientation::portrait) << "locked portrait at launch";

    EXPECT_THAT(call("unlockLandscape"), testing::EndsWith(resolvedWithoutData));

    // 26 is 2 + 8 + 16, one bit for each of the three orientations. Comparing with the number also
    // catches a changed bit value.
    EXPECT_EQ(delegate->orientationLock, 26u) << "portrait, landscape left and landscape right";
    EXPECT_EQ(platform::Device::current().orientation(), DeviceOrientation::landscapeLeft);
    // Device and interface landscape are named from opposite sides, so a device held landscapeLeft
    // gives an interface in landscapeRight.
    EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::landscapeRight)
        << "the window follows the device once landscape is allowed";
    // Calling back() on an empty list is undefined, so this check has to be fatal. The requests
    // hold the controller weakly, hence lock().
    ASSERT_FALSE(backend().orientationUpdateRequests().empty());
    EXPECT_EQ(backend().orientationUpdateRequests().back().lock(), host->viewController);
}

TEST_F(SharedBuildOrientationPlugin, LockPortraitStillLocksPortraitAndTurnsTheDevice)
{
    // Starts unlocked so that the window follows the device into landscape, which makes the return
    // to portrait the work of the call.
    delegate->orientationLock = Mask::portrait | Mask::landscape;
    platform::Device::current().setOrientation(DeviceOrientation::landscapeRight);
    ASSERT_EQ(window->interfaceOrientation(), InterfaceOrientation::landscapeLeft);

    EXPECT_THAT(call("lockPortrait"), testing::EndsWith(resolvedWithoutData));

    EXPECT_EQ(delegate->orientationLock, Mask::portrait);
    EXPECT_EQ(platform::Device::current().orientation(), DeviceOrientation::portrait);
    EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::portrait);
}

} // namespace
