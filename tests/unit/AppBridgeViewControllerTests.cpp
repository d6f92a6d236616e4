// The app's screen on the simulated device: its plugins in place before the start
// page loads, the orientation lock repaired, and its look put back on every
// appearance and activation.

#include "App/AppBridgeViewController.h"
#include "App/AppDelegate.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/Backend.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Headless/HeadlessWebView.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/HeadlessAppHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::Application;
using testing::HasSubstr;
using testing::Not;

namespace {

// These tests launch the app's controller on a headless backend and compare what its web view
// holds before the start page loads, after launch and after a trip to the background. A launch
// writes the configuration first and then creates a controller subclass, which copies the web
// view's state before handing on to the real code. Later tests change that state by hand, send the
// app away and back, and read the web view again. The application object is shared by the whole
// process, so the fixture sets its delegate before each test and clears it afterwards.
constexpr platform::Color clear{0, 0, 0, 0};

// Notes what the page has when the start page begins to load, and each activation.
class WatchedController : public app::AppBridgeViewController {
public:
    using AppBridgeViewController::AppBridgeViewController;

    void viewDidLoad() override
    {
        // The cast is to a reference, so a web view of another backend throws here instead of
        // leaving the copies below at their defaults.
        auto& view = dynamic_cast<platform::headless::HeadlessWebView&>(*webView());
        loadsBeforeStart = view.loadedUrls().size();
        for (const auto& script : view.userScripts())
            scriptsAtStart.push_back(script.source);
        backgroundAtStart = view.backgroundColor();
        opaqueAtStart = view.isOpaque();
        // The base call comes last because it starts the load; copies taken after it would no
        // longer show what was ready beforehand.
        AppBridgeViewController::viewDidLoad();
    }
    void handleAppDidBecomeActive() override
    {
        ++activations;
        // The call must be handed on, or the repair of the lock and look that the tests wait for
        // would not run.
        AppBridgeViewController::handleAppDidBecomeActive();
    }

    std::size_t loadsBeforeStart = 0;
    std::vector<std::string> scriptsAtStart;
    // Empty until viewDidLoad has run, so a comparison with a real colour fails if the hook was
    // never reached.
    std::optional<platform::Color> backgroundAtStart;
    bool opaqueAtStart = false;
    int activations = 0;
};

// Where in the scripts the plugin's page stub is first set up; npos when nowhere.
std::size_t stubPosition(const std::vector<std::string>& scripts, const std::string& jsName)
{
    // All scripts are joined into one text so that offsets can be compared across scripts: a stub
    // in an earlier script gets the smaller number. The line break between them keeps the searched
    // text from matching across the end of one script and the start of the next.
    std::string all;
    for (const auto& script : scripts)
        all += script + "\n";
    return all.find("(p['" + jsName + "'] = {})");
}

class AppBridgeViewControllerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Installed only when absent, since another suite in the same process may already have put
        // a backend in place.
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        keelson::registerClasses();
    }
    void SetUp() override { Application::shared().setDelegate(delegate); }
    void TearDown() override
    {
        // The controller goes while the delegate is still set, and the drain comes last so that
        // work queued by the test or by these two steps runs here and not during the next test.
        controller.reset();
        Application::shared().setDelegate(nullptr);
        platform::MainLoop::drain();
    }

    // May be called more than once in a test; the new controller then replaces the one held
    // before.
    void launch(const std::string& config = "{}")
    {
        host.package.writeConfig(config);
        controller = host.launch<WatchedController>();
    }
    // The app goes to the background and comes back.
    static void leaveAndReturn()
    {
        Application::shared().enterBackground();
        Application::shared().becomeActive();
    }

    std::shared_ptr<app::AppDelegate> delegate = std::make_shared<app::AppDelegate>();
    testing_support::HeadlessAppHost host;
    std::shared_ptr<WatchedController> controller;
};

TEST_F(AppBridgeViewControllerTest, TheAppPluginsAreInThePageBeforeTheStartPageLoads)
{
    launch();

    EXPECT_EQ(controller->loadsBeforeStart, 0u);
    auto orientation = stubPosition(controller->scriptsAtStart, "OrientationPlugin");
    auto jsb = stubPosition(controller->scriptsAtStart, "jsb");
    // Both positions are checked before they are compared: npos is the largest size value, so a
    // missing jsb stub would otherwise pass as coming after the orientation stub.
    ASSERT_NE(orientation, std::string::npos);
    ASSERT_NE(jsb, std::string::npos);
    EXPECT_LT(orientation, jsb) << "the orientation plugin is registered first";
    EXPECT_EQ(host.webView().loadedUrls(), (std::vector<std::string>{"keelson://localhost"}));
    EXPECT_TRUE(controller->customPluginsRegistered);
    EXPECT_TRUE(controller->hostObserversRegistered);
    ASSERT_TRUE(controller->keelsonBridge()->plugin("jsb"));
    ASSERT_TRUE(controller->keelsonBridge()->plugin("OrientationPlugin"));
}

TEST_F(AppBridgeViewControllerTest, TheFlagsKeepARepeatedHookFromRegisteringAgain)
{
    launch(R"({"loggingBehavior": "production"})");
    auto jsb = controller->keelsonBridge()->plugin("jsb");
    auto scripts = host.webView().userScripts().size();

    testing_support::CapturedStdout output;
    // The launch has already run this hook once, so calling it directly is the repetition under
    // test.
    controller->keelsonDidLoad();
    Application::shared().resignActive();
    Application::shared().becomeActive();

    EXPECT_EQ(controller->keelsonBridge()->plugin("jsb"), jsb) << "the first instance stays";
    EXPECT_EQ(host.webView().userScripts().size(), scripts);
    EXPECT_THAT(output.take(), Not(HasSubstr("Overriding existing registered plugin")));
    // A second observer added by the repeated hook would make this one activation count 2; the
    // launch itself adds nothing to the count.
    EXPECT_EQ(controller->activations, 1) << "one observation of the activation";
}

TEST_F(AppBridgeViewControllerTest, ActivationRepairsOnlyAnEmptyOrientationLock)
{
    launch();
    // Each pair is the lock before and after an activation. Only 0 is replaced, by portrait; 26
    // has several bits set (16 + 8 + 2) and must come back whole, not reduced to one orientation.
    const std::pair<platform::InterfaceOrientationMask, platform::InterfaceOrientationMask> cases[] = {
        {0, platform::OrientationMask::portrait},
        {platform::OrientationMask::portrait, platform::OrientationMask::portrait},
        {26, 26},
        {platform::OrientationMask::landscapeLeft, platform::OrientationMask::landscapeLeft},
    };
    for (auto [before, after] : cases) {
        SCOPED_TRACE(before);
        delegate->orientationLock = before;
        leaveAndReturn();
        EXPECT_EQ(delegate->orientationLock, after);
    }
}

TEST_F(AppBridgeViewControllerTest, TheLookThePageChangedIsResetOnTheNextActivation)
{
    launch(R"({"backgroundColor": "#336699"})");
    auto& view = host.webView();
    // This is a copy, so the edits below reach the view only through setScrollView. Each value set
    // differs from the one expected after the reset, so a setting the reset skipped would show.
    // The scrollEnabled field is left alone and keeps what the launch gave it.
    auto changed = view.scrollView();
    changed.bounces = true;
    changed.alwaysBounceVertical = true;
    changed.alwaysBounceHorizontal = true;
    changed.showsVerticalScrollIndicator = true;
    changed.contentInset = {20, 0, 34, 0};
    changed.scrollIndicatorInsets = {20, 0, 34, 0};
    changed.contentInsetAdjustment = platform::ContentInsetAdjustment::always;
    changed.backgroundColor = platform::Color{1, 1, 1, 1};
    view.setScrollView(changed);
    view.setOpaque(true);
    view.setBackgroundColor(platform::Color{1, 1, 1, 1});

    leaveAndReturn();

    const auto& reset = view.scrollView();
    EXPECT_FALSE(reset.bounces);
    EXPECT_FALSE(reset.alwaysBounceVertical);
    EXPECT_FALSE(reset.alwaysBounceHorizontal);
    EXPECT_FALSE(reset.showsVerticalScrollIndicator);
    EXPECT_FALSE(reset.showsHorizontalScrollIndicator);
    EXPECT_EQ(reset.contentInset, platform::EdgeInsets{});
    EXPECT_EQ(reset.scrollIndicatorInsets, platform::EdgeInsets{});
    EXPECT_EQ(reset.contentInsetAdjustment, platform::ContentInsetAdjustment::never);
    EXPECT_EQ(reset.backgroundColor, clear);
    EXPECT_FALSE(view.isOpaque());
    EXPECT_EQ(view.backgroundColor(), clear) << "the configured colour gives way to a clear one";
    EXPECT_TRUE(reset.scrollEnabled) << "scrolling itself is the configuration's";
}

TEST_F(AppBridgeViewControllerTest, TheWebViewStartsOnTheSplashColourAndKeepsIt)
{
    const auto splash = platform::Color::fromHexText("#10222E");
    // Two background colours compete here: the general #336699 and the splash screen's #10222E.
    // The second must win, both at the start and after each reset.
    launch(R"({"backgroundColor": "#336699", "packageClassList": ["SplashScreenPlugin"],
               "plugins": {"SplashScreen": {"backgroundColor": "#10222E"}}})");
    auto& view = host.webView();

    EXPECT_EQ(controller->backgroundAtStart, splash) << "before the start page loads";
    EXPECT_TRUE(controller->opaqueAtStart) << "an opaque view draws its colour before the page paints";

    // Only the web view's own colour is spoilt. The reset must bring back the splash colour where
    // the test above, without a splash screen, expects a clear one.
    view.setBackgroundColor(platform::Color{1, 1, 1, 1});
    leaveAndReturn();

    EXPECT_EQ(view.backgroundColor(), splash);
    EXPECT_EQ(view.scrollView().backgroundColor, splash);
    EXPECT_TRUE(view.isOpaque());
}

TEST_F(AppBridgeViewControllerTest, LinkPreviewsAreOffOnceTheScreenAppearedWhateverTheConfigurationSays)
{
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        launch(std::string(R"({"ios": {"allowsLinkPreview": )") + (allowed ? "true" : "false") + "}}");
        auto window = platform::Backend::current().createWindow();
        window->setRootViewController(controller);
        // Set to true in both rounds, so the false read below can only come from the screen
        // appearing, even when the configuration already said false.
        host.webView().setAllowsLinkPreview(true); // changed before the screen shows

        // Showing the window makes its root controller appear, so the controller has to be set as
        // root before this call.
        window->makeKeyAndVisible();

        EXPECT_FALSE(host.webView().allowsLinkPreview());
        EXPECT_TRUE(host.webView().isFirstResponder()) << "the base class's focus handling runs too";
    }
}

} // namespace
