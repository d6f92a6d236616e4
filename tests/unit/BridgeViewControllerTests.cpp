/*
 * Checks how a bridge view controller builds its web view and bridge on launch, using a headless
 * platform backend. A recording subclass notes each overridden hook, so a test can compare the
 * whole sequence of calls. The fixture tests put package files and stored values in place, launch
 * a controller through the app host, then read back the web view, the answers to requests and the
 * store. The two tests that look at the loaded address drain the main loop first. The last test
 * stands apart from the fixture because its launch has to end the process.
 */
#include "Keelson/Instance/InstalledBundle.h"
#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Log/KELLog.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/Backend.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/HeadlessAppHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace keelson;
using namespace testing_support;
using testing::HasSubstr;

namespace {

std::string text(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Notes each hook as the controller calls it.
class RecordingController : public KELBridgeViewController {
public:
    using KELBridgeViewController::KELBridgeViewController;
    using KELBridgeViewController::webView;

    std::shared_ptr<KELInstanceDescriptor> instanceDescriptor() override
    {
        // Noted before the base runs, so if the base calls another hook from here, that one comes
        // later in the list.
        calls.push_back("instanceDescriptor");
        return KELBridgeViewController::instanceDescriptor();
    }
    std::unique_ptr<Router> router() override
    {
        calls.push_back("router");
        return KELBridgeViewController::router();
    }
    platform::WebViewConfiguration webViewConfiguration(const KELInstanceConfiguration& configuration) override
    {
        calls.push_back("webViewConfiguration");
        return KELBridgeViewController::webViewConfiguration(configuration);
    }
    // Overriding one overload hides the base's others of the same name. The using-declaration at
    // the top of the class keeps the one without arguments callable, which the launch test relies
    // on.
    std::shared_ptr<platform::WebView> webView(const platform::WebViewConfiguration& configuration) override
    {
        calls.push_back("webView");
        return KELBridgeViewController::webView(configuration);
    }
    void keelsonDidLoad() override
    {
        // The text depends on whether the bridge exists at this moment, so one comparison of the
        // list checks both the order and that the bridge is ready. Unlike the other hooks, this
        // one doesn't call the base.
        calls.push_back(keelsonBridge() ? "keelsonDidLoad with bridge" : "keelsonDidLoad");
    }
    void setStatusBarDefaults() override
    {
        calls.push_back("setStatusBarDefaults");
        KELBridgeViewController::setStatusBarDefaults();
    }
    void setScreenOrientationDefaults() override
    {
        calls.push_back("setScreenOrientationDefaults");
        KELBridgeViewController::setScreenOrientationDefaults();
    }

    // Hook names in call order. Nothing clears the list, so a hook called twice shows up twice.
    std::vector<std::string> calls;
};

class BridgeViewController : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Suites in one test binary share the process, so a backend may already be in place and
        // must not be installed over.
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        registerClasses();
    }
    // A destructor's body runs before the members are destroyed, so work still queued here runs
    // while `app` exists and doesn't spill over into the next test.
    ~BridgeViewController() override { platform::MainLoop::drain(); }

    // GoogleTest makes a new fixture object for each test, so each one starts with its own host.
    HeadlessAppHost app;
};

TEST_F(BridgeViewController, LoadingTheViewBuildsTheRuntimeInOrderAndLoadsTheStartPage)
{
    // The package has to be complete before launch, since the controller reads it while loading
    // its view.
    app.package.write("public/index.html", "<p>game</p>");
    app.package.writeInfoPlist(R"({"CFBundleIdentifier": "com.example.game", "KEELSON_DEBUG": "true"})");
    std::shared_ptr<RecordingController> controller;
    // The drain sits inside the capture so that lines printed by queued work land in `log` too.
    std::string log = printedBy([&] {
        controller = app.launch<RecordingController>();
        platform::MainLoop::drain();
    });

    // The whole list is compared, so an extra, missing or repeated hook fails as well as a wrong
    // order.
    EXPECT_EQ(controller->calls,
              (std::vector<std::string>{"instanceDescriptor", "setStatusBarDefaults", "setScreenOrientationDefaults",
                                        "router", "webViewConfiguration", "webView", "keelsonDidLoad with bridge"}));
    ASSERT_TRUE(controller->keelsonBridge());
    // The web view is the controller's view itself, not a child of some container view.
    EXPECT_EQ(controller->view(), controller->webView());
    EXPECT_EQ(controller->keelsonBridge()->webView(), controller->webView());
    EXPECT_NE(controller->keelsonBridge()->plugin("Console"), nullptr);
    EXPECT_THAT(log, HasSubstr("⚡️  Loading app at keelson://localhost...\n"));
    EXPECT_EQ(app.webView().url(), "keelson://localhost");
    EXPECT_FALSE(app.webView().isOpaque()) << "transparent until the first load ends";
    // The cast gives null if the delegate is of another type, hence the assertion before the
    // pointer is used.
    auto asUIDelegate = std::dynamic_pointer_cast<WebViewDelegationHandler>(app.webView().uiDelegate());
    auto asNavigationDelegate = std::dynamic_pointer_cast<WebViewDelegationHandler>(app.webView().navigationDelegate());
    ASSERT_TRUE(asUIDelegate);
    EXPECT_EQ(asUIDelegate, asNavigationDelegate) << "one delegation handler answers the view";
    EXPECT_EQ(app.webView().configuration().userContentController, asUIDelegate->sharedContentController());

    auto index = app.request("/index.html");
    ASSERT_TRUE(index->isComplete());
    EXPECT_EQ(text(index->body()), "<p>game</p>");
}

TEST_F(BridgeViewController, AnInstalledBundleServesOnlyWhileTheBinaryStaysTheSame)
{
    app.package.write("public/index.html", "<p>shipped</p>");
    // Shares only its last component, "abc", with the path stored below. The folders above it
    // differ on purpose.
    auto installed = platform::DataContainer::libraryDirectory() / "NoCloud" / "harrow_built_snapshots" / "abc";
    std::filesystem::create_directories(installed);
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // launch looks for it.
    std::ofstream(installed / "index.html") << "<p>updated</p>";

    // First launch: the binary is new; the stale stored path is forgotten.
    app.store.set(InstalledBundleKey::serverBasePath, std::string("/elsewhere/abc"));
    printedBy([&] { app.launch(); });
    EXPECT_EQ(text(app.request("/index.html")->body()), "<p>shipped</p>");
    EXPECT_FALSE(app.store.get<std::string>(InstalledBundleKey::serverBasePath));
    // The name recorded here is what the second launch finds unchanged, which lets the stored path
    // survive that time.
    EXPECT_EQ(app.store.get<std::string>(InstalledBundleKey::lastBinaryVersionName), "1.0.0");

    // Second launch, same binary, after an update installed "abc".
    app.store.set(InstalledBundleKey::serverBasePath, std::string("/elsewhere/abc"));
    printedBy([&] { app.launch(); });
    EXPECT_EQ(text(app.request("/index.html")->body()), "<p>updated</p>");
    // The stored "/elsewhere/abc" isn't used as it stands: its last component is looked up again
    // under the library directory.
    EXPECT_EQ(app.controller->getServerBasePath(), installed.string());

    // A new version name: the installed bundle goes.
    app.package.writeInfoPlist(R"({"CFBundleIdentifier": "com.example.game", "CFBundleVersion": "1",
                                   "CFBundleShortVersionString": "1.1.0"})");
    // The name moves from the recorded 1.0.0 to 1.1.0, so requests fall back to the shipped page
    // and the stored path is dropped.
    printedBy([&] { app.launch(); });
    EXPECT_EQ(text(app.request("/index.html")->body()), "<p>shipped</p>");
    EXPECT_FALSE(app.store.get<std::string>(InstalledBundleKey::serverBasePath));
}

TEST_F(BridgeViewController, TheConfigurationShapesTheWebView)
{
    // The two user agent settings don't exclude each other, as they end up in different properties
    // of the web view.
    app.package.writeConfig(R"({"appendUserAgent": "Game/1", "overrideUserAgent": "Custom UA",
                               "backgroundColor": "#102030", "zoomEnabled": false,
                               "ios": {"preferredContentMode": "mobile", "scrollEnabled": false,
                                       "allowsLinkPreview": false}})");
    app.package.writeInfoPlist(R"({"CFBundleIdentifier": "com.example.game", "UIStatusBarHidden": true,
                                   "UIStatusBarStyle": "UIStatusBarStyleLightContent",
                                   "UISupportedInterfaceOrientations": ["UIInterfaceOrientationLandscapeLeft"]})");
    printedBy([&] { app.launch(); });
    auto& webView = app.webView();
    EXPECT_EQ(webView.configuration().applicationNameForUserAgent, "Game/1");
    EXPECT_EQ(webView.configuration().preferredContentMode, platform::ContentMode::mobile);
    EXPECT_EQ(webView.customUserAgent(), "Custom UA");
    EXPECT_EQ(webView.backgroundColor(), platform::Color::fromHexText("#102030"));
    EXPECT_FALSE(webView.scrollView().pinchZoomEnabled);
    EXPECT_FALSE(webView.scrollView().scrollEnabled);
    // No key in the JSON above names bouncing or the keyboard setting, so the values expected for
    // them aren't spelled out there.
    EXPECT_FALSE(webView.scrollView().bounces);
    EXPECT_FALSE(webView.allowsLinkPreview());
    EXPECT_EQ(webView.keyboardShouldRequireUserInteraction(), false);

    EXPECT_TRUE(app.controller->prefersStatusBarHidden());
    EXPECT_EQ(app.controller->preferredStatusBarStyle(), platform::StatusBarStyle::lightContent);
    // A bit mask: LandscapeLeft has the raw value 4 in UIKit, and 1 << 4 is 16. One listed
    // orientation gives one bit.
    EXPECT_EQ(app.controller->supportedInterfaceOrientations(), 16u);
    EXPECT_FALSE(app.controller->canPerformUnwindSegueAction());
}

TEST_F(BridgeViewController, APageOnTheLocalSchemeSetsAndReadsBackSecureCookies)
{
    app.package.writeConfig(R"({"plugins": {"KeelsonCookies": {"enabled": true}}})");
    printedBy([&] { app.launch(); });
    // Sends a page prompt and returns its answer. The callback writes to a local variable, so this
    // works only if the handler answers before promptFromPage returns.
    auto ask = [&](const std::string& request) {
        std::optional<std::string> answer;
        app.webView().promptFromPage(request, "", [&](std::optional<std::string> given) { answer = given; });
        return answer.value_or("(no answer)");
    };
    // What native-bridge.js asks for document.cookie on the local scheme.
    const std::string localUrl = app.controller->keelsonBridge()->getLocalUrl();
    // The raw literal ends just after the opening quote of the domain value. The URL is spliced in
    // without escaping, then the quote and the brace are closed.
    ask(R"({"type":"KeelsonCookies.set","action":"a=1; Secure; SameSite=None","domain":")" + localUrl + "\"}");

    EXPECT_EQ(ask(R"({"type":"KeelsonCookies.get"})"), "a=1");
    // The page's answer holds only "a=1", so the attributes have to be read from the shared
    // storage.
    auto stored = platform::CookieStorage::shared().allCookies();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].secure);
    EXPECT_EQ(stored[0].sameSite, platform::CookieSameSite::none);
}

TEST_F(BridgeViewController, SwitchingTheServerBasePathReloadsTheServerUrl)
{
    printedBy([&] { app.launch(); });
    testing_support::TemporaryDirectory next;
    std::ofstream(next.path() / "index.html") << "<p>next</p>";
    // No new launch here: the running controller changes folders. The new path reads back at once,
    // while the address is checked after the drain.
    app.controller->setServerBasePathWithPath(next.path());
    EXPECT_EQ(app.controller->getServerBasePath(), next.path().string());
    platform::MainLoop::drain();
    // The address is the same as after launch, so the body below is what shows the new folder in
    // use.
    EXPECT_EQ(app.webView().url(), "keelson://localhost");
    EXPECT_EQ(text(app.request("/index.html")->body()), "<p>next</p>");
}

TEST(BridgeViewControllerDeathTest, AMissingWebBundleEndsTheProcessWithStatusOne)
{
    // In this style the child runs the test binary again from the start instead of going on from a
    // fork of the running process.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The statement repeats the fixture's set-up because this test has no fixture. If launch
    // returned instead of exiting with code 1, the test would fail.
    EXPECT_EXIT(
        {
            if (!platform::Backend::isInstalled())
                platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
            registerClasses();
            HeadlessAppHost app;
            app.package.remove("public");
            app.launch();
        },
        testing::ExitedWithCode(1), "");
}

} // namespace
