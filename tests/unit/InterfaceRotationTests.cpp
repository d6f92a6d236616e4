// Which orientation a window takes, and who turns it: showing it, the device, and
// the view-controller layer's rotation requests, on the simulated device.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/KeyValueStore.h"
#include "Platform/App/Application.h"
#include "Platform/App/Backend.h"
#include "Platform/App/Device.h"
#include "Platform/App/InterfaceRotation.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "tests/support/BridgeViewControllerOver.h"
#include "tests/support/InstancePackage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace platform;

namespace {

namespace Mask = OrientationMask;
using Interface = InterfaceOrientation;

// Only the two landscape values swap sides; both portrait values map to themselves. An unknown
// device gives nullopt, so the caller has to choose by some other rule instead of being told
// portrait.
TEST(InterfaceOrientationFor, ADeviceTurnedOneWayShowsTheInterfaceTurnedTheOther)
{
    EXPECT_EQ(interfaceOrientationFor(DeviceOrientation::unknown), std::nullopt);
    EXPECT_EQ(interfaceOrientationFor(DeviceOrientation::portrait), Interface::portrait);
    EXPECT_EQ(interfaceOrientationFor(DeviceOrientation::portraitUpsideDown), Interface::portraitUpsideDown);
    EXPECT_EQ(interfaceOrientationFor(DeviceOrientation::landscapeLeft), Interface::landscapeRight);
    EXPECT_EQ(interfaceOrientationFor(DeviceOrientation::landscapeRight), Interface::landscapeLeft);
}

TEST(OrientationToTake, TheDevicesWhenAllowedElseTheCurrentElseTheFirstAllowed)
{
    // Each row feeds one set of inputs to the three-step choice. For example, allowed portrait and
    // landscapeLeft with the device at landscapeLeft: the device asks for landscapeRight, which is
    // not in the mask, so the current landscapeLeft is kept. When neither fits, upside down is
    // tried before the landscapes and landscapeRight before landscapeLeft. The last row has a mask
    // that is not zero yet holds no orientation, so comparing the mask with zero would not be
    // enough to detect an empty one.
    struct Case {
        const char* name;
        InterfaceOrientationMask allowed;
        DeviceOrientation device;
        Interface current;
        std::optional<Interface> taken;
    } cases[] = {
        {"device allowed", Mask::allButUpsideDown, DeviceOrientation::landscapeLeft, Interface::portrait,
         Interface::landscapeRight},
        {"device not allowed, current kept", Mask::portrait | Mask::landscapeLeft, DeviceOrientation::landscapeLeft,
         Interface::landscapeLeft, Interface::landscapeLeft},
        {"device unknown, current kept", Mask::landscape, DeviceOrientation::unknown, Interface::landscapeLeft,
         Interface::landscapeLeft},
        {"portrait only turns a landscape window", Mask::portrait, DeviceOrientation::landscapeRight,
         Interface::landscapeLeft, Interface::portrait},
        {"first allowed is upside down before landscape", Mask::portraitUpsideDown | Mask::landscape,
         DeviceOrientation::unknown, Interface::portrait, Interface::portraitUpsideDown},
        {"first allowed landscape is the right one", Mask::landscape, DeviceOrientation::portrait, Interface::portrait,
         Interface::landscapeRight},
        {"landscape left alone", Mask::landscapeLeft, DeviceOrientation::unknown, Interface::portrait,
         Interface::landscapeLeft},
        {"nothing allowed", 0, DeviceOrientation::portrait, Interface::landscapeLeft, std::nullopt},
        {"bits of no orientation allow nothing", 1 | (InterfaceOrientationMask{1} << 40), DeviceOrientation::portrait,
         Interface::portrait, std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure, since all rows share the one expectation below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orientationToTake(c.allowed, c.device, c.current), c.taken);
    }
}

// Answers the supported orientations with what the test sets, or has no opinion.
class FixedAnswerDelegate final : public ApplicationDelegate {
public:
    std::optional<InterfaceOrientationMask> supportedInterfaceOrientations(Application&, Window&) override
    {
        // Nullopt and 0 mean different things here: nullopt passes the question on to the root
        // controller, while 0 is a definite answer that allows nothing.
        return answer;
    }
    // Starts as nullopt, so a test that leaves it alone sees the window behave as if the delegate
    // had no opinion.
    std::optional<InterfaceOrientationMask> answer;
};

// A root controller that allows what the test sets.
class FixedMaskController final : public ViewController {
public:
    explicit FixedMaskController(InterfaceOrientationMask mask) : mask(mask) {}
    InterfaceOrientationMask supportedInterfaceOrientations() const override { return mask; }
    InterfaceOrientationMask mask;
};

// The application with a delegate of the test's and an application window on the
// simulated device, held with its orientation unknown; all of it undone afterwards.
class InterfaceRotation : public testing::Test {
protected:
    InterfaceRotation()
    {
        // The backend is shared by the whole process and the destructor leaves it installed, so
        // only the first test installs one. Its counters therefore carry over between tests, which
        // is why the tests compare them with a value read beforehand.
        if (!Backend::isInstalled())
            Backend::install(std::make_unique<headless::HeadlessBackend>());
        // With the device unknown, it has no say in the orientation until a test turns it.
        Device::current().setOrientation(DeviceOrientation::unknown);
        window = Backend::current().createWindow();
        application().setDelegate(delegate);
        application().setWindow(window);
    }
    ~InterfaceRotation() override
    {
        // The window is detached first, so that resetting the device below no longer has this
        // application window to turn.
        application().setWindow(nullptr);
        application().setDelegate(nullptr);
        Device::current().setOrientation(DeviceOrientation::unknown);
    }

    static Application& application() { return Application::shared(); }
    // The cast is to a reference, so it throws std::bad_cast if some other kind of backend is
    // installed.
    static headless::HeadlessBackend& backend() { return dynamic_cast<headless::HeadlessBackend&>(Backend::current()); }

    // The fixture keeps its own handle, so a test can change the answer after the delegate has
    // been set. The member is initialised before the constructor body hands it to the application.
    std::shared_ptr<FixedAnswerDelegate> delegate = std::make_shared<FixedAnswerDelegate>();
    std::shared_ptr<Window> window;
};

TEST_F(InterfaceRotation, TheDelegatesAnswerWinsThenTheRootControllersThenAllButUpsideDown)
{
    EXPECT_EQ(window->supportedInterfaceOrientations(), Mask::allButUpsideDown) << "no answer, no root";

    window->setRootViewController(std::make_shared<FixedMaskController>(Mask::landscapeLeft));
    EXPECT_EQ(window->supportedInterfaceOrientations(), Mask::landscapeLeft) << "no answer: the root's";

    // The root controller still allows landscapeLeft only, so this result shows that the
    // delegate's answer replaces the root's and is not combined with it.
    delegate->answer = Mask::portraitUpsideDown;
    EXPECT_EQ(window->supportedInterfaceOrientations(), Mask::portraitUpsideDown) << "the delegate's answer";

    delegate->answer = 0;
    EXPECT_EQ(window->supportedInterfaceOrientations(), 0u) << "an empty answer is an answer";
}

TEST_F(InterfaceRotation, TheBridgeViewControllerAsRootAnswersWithItsPropertyListOrientations)
{
    testing_support::InstancePackage package;
    auto controller = testing_support::bridgeViewControllerOver(package);
    // The list becomes a mask with one bit for each entry, so its order is lost in the comparison
    // below.
    controller->supportedOrientations = {Interface::landscapeLeft, Interface::portraitUpsideDown};
    window->setRootViewController(controller);

    EXPECT_EQ(window->supportedInterfaceOrientations(), Mask::landscapeLeft | Mask::portraitUpsideDown);
}

TEST_F(InterfaceRotation, AWindowIsShownInAnOrientationItMayTake)
{
    Device::current().setOrientation(DeviceOrientation::portrait);
    // Neither the device's portrait nor the window's current portrait is in this mask, so showing
    // the window has to fall through to the first allowed orientation, landscapeRight.
    window->setRootViewController(std::make_shared<FixedMaskController>(Mask::landscape));
    ASSERT_EQ(window->interfaceOrientation(), Interface::portrait) << "a simulated window starts portrait";

    window->makeKeyAndVisible();

    EXPECT_EQ(window->interfaceOrientation(), Interface::landscapeRight);
}

TEST_F(InterfaceRotation, TurningTheDeviceTurnsTheApplicationWindowOnlyWhereItMayGo)
{
    // Created by the same backend but not handed to the application, so device turns should pass
    // it by.
    auto otherWindow = Backend::current().createWindow();
    struct Step {
        DeviceOrientation device;
        Interface window;
    } steps[] = {
        {DeviceOrientation::landscapeLeft, Interface::landscapeRight},
        {DeviceOrientation::portraitUpsideDown, Interface::landscapeRight}, // not allowed by default
        {DeviceOrientation::landscapeRight, Interface::landscapeLeft},
        {DeviceOrientation::unknown, Interface::landscapeLeft},
        {DeviceOrientation::portrait, Interface::portrait},
    };
    // The steps build on each other: a refused turn is expected to leave the window where the
    // previous step put it. After landscapeRight, turning the device upside down keeps
    // landscapeRight.
    for (const auto& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.device));
        Device::current().setOrientation(step.device);
        // The device reports its new orientation even in the steps where the window does not
        // follow.
        EXPECT_EQ(Device::current().orientation(), step.device);
        EXPECT_EQ(window->interfaceOrientation(), step.window);
    }

    Device::current().setOrientation(DeviceOrientation::landscapeLeft);
    EXPECT_EQ(otherWindow->interfaceOrientation(), Interface::portrait) << "only the application window turns";
}

TEST_F(InterfaceRotation, ARotationAttemptReadsTheSupportedOrientationsAgainAndIsCounted)
{
    // The answer must be set before the device turns. The device then asks for landscapeRight, the
    // current portrait is not allowed either, and the window ends at landscapeLeft, the only one
    // in the mask.
    delegate->answer = Mask::landscapeLeft;
    Device::current().setOrientation(DeviceOrientation::landscapeLeft);
    ASSERT_EQ(window->interfaceOrientation(), Interface::landscapeLeft) << "the device's way is not allowed";
    int before = backend().rotationAttempts();

    delegate->answer = Mask::allButUpsideDown;
    EXPECT_EQ(window->interfaceOrientation(), Interface::landscapeLeft) << "nothing turns before the attempt";
    ViewController::attemptRotationToDeviceOrientation();

    EXPECT_EQ(window->interfaceOrientation(), Interface::landscapeRight);
    EXPECT_EQ(backend().rotationAttempts(), before + 1);
}

TEST_F(InterfaceRotation, ARequestToReadTheSupportedOrientationsAgainTurnsTheWindowAndNamesItsController)
{
    auto controller = std::make_shared<ViewController>();
    window->setRootViewController(controller);
    std::size_t before = backend().orientationUpdateRequests().size();

    // The device is unknown and the current portrait is no longer allowed, so the request alone
    // must move the window to the one orientation left.
    delegate->answer = Mask::portraitUpsideDown;
    controller->setNeedsUpdateOfSupportedInterfaceOrientations();

    EXPECT_EQ(window->interfaceOrientation(), Interface::portraitUpsideDown);
    ASSERT_EQ(backend().orientationUpdateRequests().size(), before + 1);
    // The backend's record has to be locked to reach the controller; the local handle above keeps
    // the controller alive until then.
    EXPECT_EQ(backend().orientationUpdateRequests().back().lock(), controller);
}

TEST_F(InterfaceRotation, AWindowThatMayTakeNoOrientationStaysAsItIs)
{
    Device::current().setOrientation(DeviceOrientation::landscapeRight);
    ASSERT_EQ(window->interfaceOrientation(), Interface::landscapeLeft);

    // With an empty mask there is no orientation to take, so both triggers, the explicit attempt
    // and the device turning to portrait, must leave landscapeLeft in place.
    delegate->answer = 0;
    ViewController::attemptRotationToDeviceOrientation();
    Device::current().setOrientation(DeviceOrientation::portrait);

    EXPECT_EQ(window->interfaceOrientation(), Interface::landscapeLeft);
}

} // namespace
