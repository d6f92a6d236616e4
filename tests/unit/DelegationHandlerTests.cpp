/*
 * Drives the real delegation handler through a headless web view and checks its answers to
 * navigations, page loads, script messages, dialogs and permission requests. The fixture wires
 * view, handler and host together, and a test then creates a bridge if it needs one, so the cases
 * without a bridge simply leave that step out. Links sent out of the app land in a list, because
 * the external opener is replaced. The opener, the cookie stores and the application state are
 * shared by the whole process, so the fixture renews or restores them around each test. Answers
 * may arrive through the main loop, which is drained before they are read.
 */
#include "Keelson/Web/WebViewDelegationHandler.h"
#include "Platform/App/AlertController.h"
#include "Platform/App/ExternalUrlOpener.h"
#include "Platform/Headless/HeadlessWebCookieStore.h"
#include "Platform/Net/CookieStorage.h"
#include "tests/support/BridgeFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace keelson;
using namespace testing_support;
using platform::NavigationAction;
using platform::NavigationPolicy;
using platform::TargetFrame;
using testing::HasSubstr;

namespace {

// Answers every navigation the way its options say.
class OverridingPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "OverridingPlugin"; }
    std::string jsName() const override { return "Overriding"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override
    {
        // The list is static because the method returns a reference, which must outlive the call.
        // It stays empty: this plugin takes part only through the override hook.
        static const std::vector<KELPluginMethod> none;
        return none;
    }
    // The URL is recorded before answering, so a test can tell that the plugin was asked even when
    // it gives no opinion. True cancels the navigation, false allows it, and an empty answer
    // leaves the choice to the handler's own rules.
    std::optional<bool> shouldOverrideLoad(const NavigationAction& action) override
    {
        seen.push_back(action.url);
        return answer;
    }
    std::optional<bool> answer;
    std::vector<std::string> seen;
};

// The real delegation handler between a headless web view and the real bridge.
class DelegationHandler : public BridgeTest {
protected:
    DelegationHandler()
    {
        // The replacement captures this fixture, so it must not stay installed after the fixture
        // is gone. The completion may be empty and is checked first; when present it is told at
        // once that the opening succeeded.
        previousOpener = platform::replaceExternalUrlOpener([this](const std::string& url, auto completion) {
            opened.push_back(url);
            if (completion)
                completion(true);
        });
        // Both cookie stores are shared, so they start afresh here and cookies from an earlier
        // test cannot leak in.
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        platform::headless::HeadlessWebCookieStore::resetShared();
        // The page's messages reach the view's content controller: the handler's own.
        webView = std::make_shared<platform::headless::HeadlessWebView>(
            platform::WebViewConfiguration{{}, delegation->sharedContentController()});
        // The bridge is later created from this host, so the host has its view before any bridge
        // exists.
        host->webView = webView;
        webView->setNavigationDelegate(delegation);
        webView->setUIDelegate(delegation);
    }
    ~DelegationHandler() override
    {
        // Puts back the opener found at construction; the replacement would otherwise keep a
        // dangling pointer to this fixture.
        platform::replaceExternalUrlOpener(previousOpener);
        // A test may leave the application in the background, and later tests in the same process
        // would inherit that state.
        if (platform::Application::shared().state() != platform::ApplicationState::active)
            platform::Application::shared().becomeActive();
    }

    // The bridge receives the same handler that the web view calls, which is how the configuration
    // given here comes to affect navigation decisions.
    void createBridgeWith(const std::string& configJson = "{}")
    {
        auto configuration = package.configuration(configJson);
        bridge = KeelsonBridge::create({configuration, host, std::make_shared<LegacyConfigParser>(), assets, delegation,
                                        true, package.appPackage()});
    }

    // The view hands back a slot that is filled when the handler answers. Draining the loop lets a
    // deferred answer arrive; if none does, the result is empty and a comparison with a policy
    // fails instead of reading a missing value.
    std::optional<NavigationPolicy> decide(const NavigationAction& action)
    {
        auto pending = webView->navigate(action);
        platform::MainLoop::drain();
        return *pending;
    }

    std::shared_ptr<WebViewDelegationHandler> delegation = WebViewDelegationHandler::create();
    std::vector<std::string> opened;
    platform::ExternalUrlOpener previousOpener;
};

TEST_F(DelegationHandler, KeepsItsOwnPagesAndAllowedHostsAndSendsOtherMainFrameLinksOut)
{
    // The wildcard stands for exactly one label, compared without regard to case:
    // a.allowed.example and A.ALLOWED.example match, while x.a.allowed.example has one label too
    // many and allowed.example has one too few.
    createBridgeWith(R"({"server": {"allowNavigation": ["*.allowed.example"]}})");
    struct Case {
        NavigationAction action;
        NavigationPolicy policy;
        bool openedOutside;
    } cases[] = {
        {{"keelson://localhost/levels/2"}, NavigationPolicy::allow, false},
        {{"https://outside.example/news"}, NavigationPolicy::cancel, true},
        {{"https://outside.example/news", TargetFrame::subFrame}, NavigationPolicy::allow, false},
        {{"https://outside.example/popup", TargetFrame::none}, NavigationPolicy::cancel, true},
        {{"https://a.allowed.example/"}, NavigationPolicy::allow, false},
        {{"https://A.ALLOWED.example/"}, NavigationPolicy::allow, false},
        {{"https://x.a.allowed.example/"}, NavigationPolicy::cancel, true},
        {{"https://allowed.example/"}, NavigationPolicy::cancel, true},
        {{""}, NavigationPolicy::allow, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.url + " frame " + std::to_string(static_cast<int>(c.action.targetFrame)));
        // The list grows across navigations, so it is emptied for each case.
        opened.clear();
        EXPECT_EQ(decide(c.action), c.policy);
        // Comparing the whole list also catches a link that is opened twice or with a changed URL.
        EXPECT_EQ(opened, c.openedOutside ? std::vector<std::string>{c.action.url} : std::vector<std::string>{});
    }
}

TEST_F(DelegationHandler, AnInactiveAppCancelsOutsideLinksWithoutOpeningThem)
{
    createBridgeWith("{}");
    // The destructor makes the application active again.
    platform::Application::shared().enterBackground();
    // An active application would cancel this link and open it outside; here only the opening is
    // dropped, not the cancelling.
    EXPECT_EQ(decide({"https://outside.example/"}), NavigationPolicy::cancel);
    EXPECT_TRUE(opened.empty());
}

TEST_F(DelegationHandler, APluginsOverrideDecidesFirstAndTheNotificationComesBeforeAll)
{
    createBridgeWith(R"({"server": {"url": "https://game.example/app"}})");
    auto plugin = std::make_shared<OverridingPlugin>();
    bridge->registerPluginInstance(plugin);
    std::vector<std::string> notified;
    // The notification carries the navigation action as its object; a different type there would
    // make the cast throw.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        decidePolicyForNavigationActionNotification, [&](const platform::Notification& notification) {
            notified.push_back(std::any_cast<NavigationAction>(notification.object).url);
            // The current URL has already been added to the notified list. On the third navigation
            // the plugin has seen two and three are notified, so the check holds; had the plugin
            // been asked first, it would be three against three and fail.
            EXPECT_TRUE(plugin->seen.empty() || plugin->seen.size() < notified.size()) << "the notification goes first";
        });

    // The page lies under the server URL and would be allowed by the handler's own rules, so the
    // cancel can only come from the plugin.
    plugin->answer = true;
    EXPECT_EQ(decide({"https://game.example/app/page"}), NavigationPolicy::cancel);
    // The reverse case: an outside link that would normally be cancelled and opened elsewhere is
    // allowed inside the view.
    plugin->answer = false;
    EXPECT_EQ(decide({"https://outside.example/"}), NavigationPolicy::allow);
    EXPECT_TRUE(opened.empty());
    plugin->answer = std::nullopt;
    EXPECT_EQ(decide({"https://game.example/app/other"}), NavigationPolicy::allow) << "the server URL's own pages stay";
    EXPECT_EQ(notified.size(), 3u);
    // The observer refers to local variables of this test, so it is removed before they go out of
    // scope.
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    bridge.reset();
    EXPECT_EQ(decide({"https://outside.example/"}), NavigationPolicy::allow)
        << "without a bridge everything is allowed";
}

TEST_F(DelegationHandler, TheFirstLoadIsTransparentUntilItEndsAndFailuresShowTheErrorPage)
{
    createBridgeWith(R"({"server": {"errorPath": "error.html"}})");
    // The view starts opaque so that the switch to transparent can be seen.
    webView->setOpaque(true);
    delegation->willLoadWebview(webView.get());
    EXPECT_FALSE(webView->isOpaque());
    // The state holds true, matching the opacity the view had before the call.
    EXPECT_EQ(delegation->webViewLoadingState(), (WebViewLoadingState{WebViewLoadingState::Kind::initialLoad, true}));

    // The failure sends the view to the configured error page, but the first load still counts as
    // running. Opacity therefore returns only when a page finishes.
    std::string log = printedBy([&] {
        webView->failProvisionalNavigation(platform::Error{"test", 1, "no such host"});
    });
    EXPECT_EQ(log, "⚡️  WebView failed provisional navigation\n⚡️  Error: no such host\n");
    EXPECT_FALSE(webView->isOpaque()) << "a provisional failure leaves the state";
    EXPECT_EQ(webView->url(), "keelson://localhost/error.html");

    log = printedBy([&] { webView->finishNavigation(); });
    EXPECT_EQ(log, "⚡️  WebView loaded\n");
    EXPECT_TRUE(webView->isOpaque());
    EXPECT_EQ(delegation->webViewLoadingState().kind, WebViewLoadingState::Kind::subsequentLoad);

    // Later loads change nothing; a second willLoadWebview neither.
    webView->setOpaque(false);
    // The first load is over, so this call must not start another one. The view was made
    // transparent by hand just before; if finishing restored opacity again, the last check would
    // see it.
    delegation->willLoadWebview(webView.get());
    webView->finishNavigation();
    EXPECT_FALSE(webView->isOpaque());
}

TEST_F(DelegationHandler, ANewPageOrACrashedProcessDropsKeptCallsAndListenersAndACrashReloads)
{
    createBridgeWith(R"({"packageClassList": ["EchoPlugin"]})");
    // Round 0 starts a new page and round 1 ends the web process. Both must drop the same things,
    // and the listener is registered anew each time under the same callback id.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Adding a listener keeps its call under the callback id, so there are two things to drop:
        // the listener and the saved call.
        bridge->receiveMessage(callMessage("Echo", "addListener", "listener-1", R"({"eventName":"tick"})"));
        settle();
        ASSERT_TRUE(bridge->plugin("Echo"));
        ASSERT_TRUE(bridge->plugin("Echo")->hasListeners("tick"));
        ASSERT_TRUE(bridge->savedCall("listener-1"));
        if (round == 0) {
            webView->startProvisionalNavigation();
            // A new page is already loading, so no reload is expected; only the ended process
            // causes one.
            EXPECT_EQ(webView->reloadCount(), 0);
        } else {
            EXPECT_EQ(printedBy([&] { webView->terminateWebContentProcess(); }),
                      "⚡️  WebView process terminated\n");
            EXPECT_EQ(webView->reloadCount(), 1);
        }
        EXPECT_FALSE(bridge->plugin("Echo")->hasListeners("tick"));
        EXPECT_FALSE(bridge->savedCall("listener-1"));
    }
}

TEST_F(DelegationHandler, DialogsAreAlertsOnTheBridgesControllerWithTheirButtons)
{
    createBridgeWith();
    // Looks up the dialog afresh on each use, since every request presents a new one. The result
    // is null when nothing or something other than an alert is presented, hence the assertions
    // before it is dereferenced.
    auto presented = [&] {
        return std::dynamic_pointer_cast<platform::AlertController>(host->viewController->presentedViewController());
    };

    bool alerted = false;
    delegation->runJavaScriptAlert("Saved!", [&] { alerted = true; });
    ASSERT_TRUE(presented());
    EXPECT_EQ(presented()->message(), "Saved!");
    ASSERT_EQ(presented()->actions().size(), 1u);
    EXPECT_EQ(presented()->actions()[0].title, "Ok");
    EXPECT_TRUE(platform::headless::HeadlessBackend::tapAlertAction(*presented(), 0));
    platform::MainLoop::drain();
    EXPECT_TRUE(alerted);

    std::vector<bool> confirmed;
    // Button 0 is Cancel and answers false, button 1 is Ok and answers true, which gives the order
    // expected below.
    for (std::size_t button : {0u, 1u}) {
        delegation->runJavaScriptConfirm("Quit?", [&](bool answer) { confirmed.push_back(answer); });
        ASSERT_TRUE(presented());
        EXPECT_EQ(presented()->actions()[0].title, "Cancel");
        EXPECT_EQ(presented()->actions()[1].title, "Ok");
        EXPECT_TRUE(platform::headless::HeadlessBackend::tapAlertAction(*presented(), button));
        platform::MainLoop::drain();
    }
    EXPECT_EQ(confirmed, (std::vector<bool>{false, true}));

    // Cancel yields no text even though Alice was typed. Ok returns the typed text, but falls back
    // to the default Bob both when nothing is typed and when the field is emptied.
    struct Case {
        std::size_t button;
        std::vector<std::string> typed;
        std::optional<std::string> answer;
    } cases[] = {{0, {"Alice"}, std::nullopt}, {1, {"Alice"}, "Alice"}, {1, {}, "Bob"}, {1, {""}, "Bob"}};
    for (const auto& c : cases) {
        // The outer optional tells whether the callback ran, the inner one whether it was given a
        // text. A cancelled prompt is thus distinct from an unanswered one.
        std::optional<std::optional<std::string>> answered;
        delegation->runJavaScriptPrompt("Name?", "Bob",
                                        [&](std::optional<std::string> text) { answered.emplace(text); });
        ASSERT_TRUE(presented());
        ASSERT_EQ(presented()->textFields().size(), 1u);
        EXPECT_EQ(presented()->textFields()[0].text, "Bob");
        EXPECT_TRUE(platform::headless::HeadlessBackend::tapAlertAction(*presented(), c.button, c.typed));
        platform::MainLoop::drain();
        ASSERT_TRUE(answered);
        EXPECT_EQ(*answered, c.answer);
    }
}

// No bridge is created and the loop is never drained, so the callbacks must run before each
// request returns.
TEST_F(DelegationHandler, WithoutABridgeDialogsAreAnsweredAtOnceAndChannelRequestsGetTheEmptyText)
{
    bool alerted = false;
    std::optional<bool> confirmed;
    std::optional<std::optional<std::string>> prompted;
    std::optional<std::optional<std::string>> channel;
    delegation->runJavaScriptAlert("hi", [&] { alerted = true; });
    delegation->runJavaScriptConfirm("sure?", [&](bool answer) { confirmed = answer; });
    delegation->runJavaScriptPrompt("Name?", "Bob", [&](std::optional<std::string> text) { prompted.emplace(text); });
    // A prompt whose message is a JSON request with a type is a channel call, not a question to
    // the user. Without a bridge it gets an empty text, where an ordinary prompt gets none.
    delegation->runJavaScriptPrompt(R"({"type":"KeelsonHttp"})", "",
                                    [&](std::optional<std::string> text) { channel.emplace(text); });
    EXPECT_TRUE(alerted);
    EXPECT_EQ(confirmed, false);
    ASSERT_TRUE(prompted);
    EXPECT_EQ(*prompted, std::nullopt);
    ASSERT_TRUE(channel);
    EXPECT_EQ(*channel, "");
}

TEST_F(DelegationHandler, ThePromptChannelIsAnsweredWithoutADialog)
{
    createBridgeWith(R"({"plugins": {"KeelsonHttp": {"enabled": true}}})");
    std::optional<std::optional<std::string>> answer;
    delegation->runJavaScriptPrompt(R"({"type":"KeelsonHttp"})", "",
                                    [&](std::optional<std::string> text) { answer.emplace(text); });
    // The expected value is wrapped twice to match the answer's type: the callback ran, and it
    // carried a text.
    EXPECT_EQ(answer, std::optional<std::optional<std::string>>(std::string("true")));
    EXPECT_FALSE(host->viewController->presentedViewController());
}

TEST_F(DelegationHandler, PageMessagesReachTheBridgeOnceAndNewWindowsAndPermissionsAreHandled)
{
    createBridgeWith(R"({"packageClassList": ["EchoPlugin"]})");
    std::string log = printedBy([&] {
        // The message takes the page's route through the content controller rather than calling
        // the bridge directly. A handler registered twice would print the log lines twice.
        webView->postMessage("bridge", callMessage("Echo", "echo", "cb-1", R"({"a":1})"));
        settle();
    });
    EXPECT_EQ(log, "⚡️  To Native ->  Echo echo cb-1\n⚡️  TO JS {\"a\":1}\n");

    // A new window request does not pass through the navigation decision, yet its URL must also go
    // to the external opener, exactly once.
    webView->requestNewWindow({"https://outside.example/popup", TargetFrame::none});
    EXPECT_EQ(opened, std::vector<std::string>{"https://outside.example/popup"});

    // Both requests return slots that are read only after the loop has been drained.
    auto camera = webView->requestMediaCapturePermission("keelson://localhost", platform::MediaCaptureType::camera);
    auto motion = webView->requestDeviceOrientationAndMotionPermission("keelson://localhost");
    platform::MainLoop::drain();
    EXPECT_EQ(*camera, platform::PermissionDecision::grant);
    EXPECT_EQ(*motion, platform::PermissionDecision::grant);

    // Cleaning up must take every script message handler off the content controller.
    delegation->cleanUp();
    EXPECT_TRUE(delegation->contentController().scriptMessageHandlerNames().empty());
}

} // namespace
