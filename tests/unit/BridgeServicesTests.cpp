// What the bridge does for plugins besides calls: the served folder, URL forms,
// scripts on request, application events as document events, presentations and
// alerts, and the screen's interface style.

#include "tests/support/BridgeFixture.h"

#include "Platform/App/AlertController.h"
#include "Platform/App/Application.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/App/UserInterfaceStyle.h"

#include <gmock/gmock.h>

#include <thread>

using namespace keelson;
using namespace testing_support;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Every test starts with a finished bridge that has the Echo plugin loaded. Tests that need
// another setup replace or reset the bridge in their body.
class BridgeServices : public BridgeTest {
protected:
    void SetUp() override { createBridge(R"({"packageClassList": ["EchoPlugin"]})"); }
    // Looks the plugin up by its JavaScript name; the class list in SetUp uses the identifier
    // EchoPlugin instead. The lookup goes through the current bridge, so it must not be called
    // after a reset.
    std::shared_ptr<KELPlugin> echo() const { return bridge->plugin("Echo"); }
    // Runs what is queued for the main thread, so that work posted by the bridge has happened, or
    // provably did not, before the next check.
    void waitForMain() const { platform::MainLoop::drain(); }
};

// A path is accepted only if it exists and is a folder. A rejected one must leave both the
// configuration and the asset handler alone.
TEST_F(BridgeServices, TheServerBasePathMovesOnlyToAnExistingFolder)
{
    auto original = bridge->config();
    auto folder = package.path("public");
    bridge->setServerBasePath(package.path("no-such-folder"));
    // This path exists but is a file, which is a different reason for refusal than the line above.
    bridge->setServerBasePath(package.path("public/index.html"));
    EXPECT_EQ(bridge->config(), original);
    // An empty list shows that the asset handler was not told about either refused path.
    EXPECT_THAT(assets->paths(), IsEmpty());

    package.write("bundles/b1/index.html", "<html></html>");
    bridge->setServerBasePath(package.path("bundles/b1"));
    EXPECT_EQ(bridge->config()->appLocation(), platform::Url::fileUrl(package.path("bundles/b1")));
    // Only the folder behind the origin moves; the page keeps its URL, and with it whatever the
    // web view stores by origin.
    EXPECT_EQ(bridge->config()->localURL(), original->localURL());
    // Exactly one path was passed on, the accepted one.
    EXPECT_THAT(assets->paths(), ElementsAre(package.path("bundles/b1")));
    // Plugins read the current configuration.
    EXPECT_EQ(echo()->bridge()->config(), bridge->config());
}

// Two directions are checked: from an address used in the page to a file, and from a file to an
// address the page can load.
TEST_F(BridgeServices, WebURLsBecomeLocalFileURLsAndFileURLsPortablePaths)
{
    auto appLocation = bridge->config()->appLocation().absoluteString();
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> local;
    } cases[] = {
        {"res://anything/img/a%20b.png", appLocation + "/img/a%20b.png"},
        {"file:///tmp/x.png", "file:///tmp/x.png"},
        {"https://example.com/a.png", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("no URL"));
        auto url = c.url ? platform::Url::parse(*c.url) : std::nullopt;
        auto local = bridge->localURLFromWebURL(url);
        // Turned into optional text so that a missing result can be compared in the same way as a
        // URL.
        EXPECT_EQ(local ? std::optional(local->absoluteString()) : std::nullopt, c.local);
    }

    EXPECT_EQ(bridge->getLocalUrl(), "keelson://localhost");
    // The space in the path is escaped: /tmp/a b.png ends up as /tmp/a%20b.png behind the
    // _keelson_file_ prefix on the local origin.
    auto portable = bridge->portablePathFromLocalURL(platform::Url::fileUrl("/tmp/a b.png"));
    ASSERT_TRUE(portable.has_value());
    EXPECT_EQ(portable->absoluteString(), "keelson://localhost/_keelson_file_/tmp/a%20b.png");
    EXPECT_EQ(bridge->portablePathFromLocalURL(std::nullopt), std::nullopt);
}

// Plugins may call these from any thread, so all six calls are made off the main thread.
TEST_F(BridgeServices, ScriptsOnRequestAreEvaluatedOnTheMainThread)
{
    // Joined before the wait below, so the six requests have been made, in this order, when the
    // main thread starts waiting for them.
    std::thread([&] {
        bridge->eval("one()");
        bridge->evalWithPlugin(*echo(), "plugin.two()");
        bridge->triggerWindowJSEvent("resize");
        bridge->triggerDocumentJSEvent("ready", R"({"at":1})");
        // The target is free text: besides window and document it can be a selector such as #game.
        bridge->triggerJSEvent("custom", "#game", std::string("[1]"));
        bridge->logToJs("hello", "info");
    }).join();
    ASSERT_TRUE(waitForScripts(6));
    // ElementsAre also checks the order, so the scripts have to arrive in the order they were
    // requested. Events without data get two arguments, those with data a third.
    EXPECT_THAT(scripts(),
                ElementsAre("one()",
                            "window.Keelson.withPlugin('Echo', function(plugin) {\nif(!plugin) { "
                            "console.error('Unable to execute JS in plugin, no such plugin found for id "
                            "Echo'); }\nplugin.two()\n});",
                            "window.Keelson.triggerEvent('resize', 'window')",
                            "window.Keelson.triggerEvent('ready', 'document', {\"at\":1})",
                            "window.Keelson.triggerEvent('custom', '#game', [1])",
                            "window.Keelson.logJs('hello', 'info')"));
}

TEST_F(BridgeServices, EvaluationErrorsAndLogResultsGoToTheRuntimeLog)
{
    // Answers in three ways: a failure for the broken script, a string for the first log line, and
    // null for the rest.
    webView->setScriptEvaluator([](const std::string& script) {
        if (script == "broken(")
            return platform::ScriptResult(
                platform::unexpected(platform::Error{"WebKit", 1, "SyntaxError: Unexpected EOF"}));
        if (script.starts_with("window.Keelson.logJs('answered'"))
            return platform::ScriptResult(R"("logged")");
        return platform::ScriptResult("null");
    });
    // Capturing starts before the first eval, so nothing printed by these calls is missed.
    CapturedStdout output;
    bridge->eval("broken(");
    bridge->logToJs("answered", "log");
    bridge->logToJs("quiet", "log");
    ASSERT_TRUE(waitForScripts(3));
    // Waiting for three scripts only tells that they were handed over. Draining the main loop lets
    // pending result handlers print before the output is taken.
    waitForMain();
    // The error line shows the message without domain or code. A log result is printed as JSON, so
    // the string keeps its quotes, and the null result of the quiet call prints nothing.
    EXPECT_EQ(output.take(), "⚡️  JS Eval error SyntaxError: Unexpected EOF\n\"logged\"\n");
}

TEST_F(BridgeServices, ModulePrintNamesThePlugin)
{
    EXPECT_EQ(printedBy([&] {
                  // The items are joined by spaces, and the line begins with the identifier
                  // EchoPlugin, not the JavaScript name Echo.
                  bridge->modulePrint(*echo(), {"volume", "set", "to 3"});
              }),
              "⚡️  EchoPlugin - volume set to 3\n");
}

// Application events have to reach the page as pause and resume in the order they happened, and
// must stop doing so once the bridge is gone.
TEST_F(BridgeServices, GoingToTheBackgroundAndBackArePauseAndResumeDocumentEvents)
{
    auto& application = platform::Application::shared();
    application.enterBackground();
    application.becomeActive();
    ASSERT_TRUE(waitForScripts(2));
    EXPECT_THAT(scripts(),
                ElementsAre("window.Keelson.triggerEvent('pause', 'document')",
                            "window.Keelson.triggerEvent('resume', 'document')"));

    // Drops the test's reference. If anything else kept the bridge alive, it would go on observing
    // and the count below would rise to four.
    bridge.reset();
    application.enterBackground();
    application.becomeActive();
    // Gives a late event the chance to arrive, as the count would otherwise prove nothing.
    waitForMain();
    EXPECT_EQ(scripts().size(), 2u) << "a bridge that is gone observes nothing";
}

TEST_F(BridgeServices, AnAlertHasOneDefaultButtonOverTheBridgeViewController)
{
    // Called off the main thread, as a plugin might, while the alert has to be presented on the
    // main one.
    std::thread([&] { bridge->showAlertWith("Update", "A new version is ready", "OK"); }).join();
    // The presentation happens later on the main loop, so the test runs the loop until it shows,
    // for five seconds at most.
    ASSERT_TRUE(
        platform::MainLoop::runUntil([&] { return host->viewController->presentedViewController() != nullptr; }, 5s));
    auto alert = std::dynamic_pointer_cast<platform::AlertController>(host->viewController->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Update");
    EXPECT_EQ(alert->message(), "A new version is ready");
    EXPECT_EQ(alert->style(), platform::AlertController::Style::alert);
    // Checked with ASSERT because the lines below read the first action.
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0].title, "OK");
    EXPECT_EQ(alert->actions()[0].style, platform::AlertController::ActionStyle::defaultStyle);
    // showAlertWith takes no completion, so the button has nothing to call.
    EXPECT_FALSE(alert->actions()[0].handler);
}

TEST_F(BridgeServices, APopoverIsPresentedOverTheBridgeViewController)
{
    auto popover = std::make_shared<platform::ViewController>();
    // Set before presenting, because the style decides between the bridge's own view controller
    // and a temporary window.
    popover->modalPresentationStyle = platform::ModalPresentationStyle::popover;
    bool presented = false;
    bridge->presentVC(popover, true, [&] { presented = true; });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return presented; }, 5s));
    EXPECT_EQ(host->viewController->presentedViewController(), popover);
    // No temporary window was made for the popover.
    EXPECT_EQ(bridge->tmpWindow(), nullptr);

    bool dismissed = false;
    // Callers only say that something should be dismissed; the bridge works out where it was
    // presented.
    bridge->dismissVC(true, [&] { dismissed = true; });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return dismissed; }, 5s));
    EXPECT_EQ(host->viewController->presentedViewController(), nullptr);
}

// A controller that is not a popover is shown from an invisible root in a separate window, so the
// bridge's own view controller stays free to present something else.
TEST_F(BridgeServices, AnyOtherControllerGetsATemporaryWindowOfItsOwn)
{
    // Left with its default presentation style, which is what sends it down this path.
    auto sheet = std::make_shared<platform::ViewController>();
    bool presented = false;
    bridge->presentVC(sheet, false, [&] { presented = true; });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return presented; }, 5s));
    auto window = bridge->tmpWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Kept in a local so that the root can still be asked after the bridge has let go of the
    // window.
    auto root = std::dynamic_pointer_cast<TmpViewController>(window->rootViewController());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->presentedViewController(), sheet);
    EXPECT_EQ(host->viewController->presentedViewController(), nullptr);

    bool dismissed = false;
    bridge->dismissVC(false, [&] { dismissed = true; });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return dismissed; }, 5s));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // Dismissing has to release the window too, not only its content, or an empty window would
    // stay over the app.
    EXPECT_EQ(bridge->tmpWindow(), nullptr);
}

// Covers the clean-up on its own by making the root appear by hand; the next test reaches the same
// point through a real dismissal.
TEST_F(BridgeServices, TheTemporaryRootAppearingAgainDropsTheWindow)
{
    // No completion is given, so the test waits for the window itself.
    bridge->presentVC(std::make_shared<platform::ViewController>(), false, {});
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return bridge->tmpWindow() != nullptr; }, 5s));
    // As when what it presented went away by other means and the root shows again.
    bridge->tmpWindow()->rootViewController()->viewDidAppear(false);
    // Checked without running the main loop, so the window has to be gone by the time
    // viewDidAppear returns.
    EXPECT_EQ(bridge->tmpWindow(), nullptr);
}

TEST_F(BridgeServices, AControllerDismissedWithoutTheBridgeTakesTheTemporaryWindowAlong)
{
    auto sheet = std::make_shared<platform::ViewController>();
    bool presented = false;
    bridge->presentVC(sheet, false, [&] { presented = true; });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return presented; }, 5s));
    // Makes the final check meaningful: the window was there before the sheet closed.
    ASSERT_NE(bridge->tmpWindow(), nullptr);

    // What the user closing the sheet's window does.
    bool dismissed = false;
    // Goes straight to the sheet and not through dismissVC, so the bridge learns of it only
    // through the root.
    sheet->dismiss(true, [&] { dismissed = true; });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return dismissed; }, 5s));
    EXPECT_EQ(bridge->tmpWindow(), nullptr) << "the root appeared again once the sheet was gone";
}

// Unlike showAlertWith, this call reports back, and it must do so when the button is pressed, not
// when the alert appears.
TEST_F(BridgeServices, AnAlertShowsOverTheTopmostControllerAndCompletesOnceItsButtonIsPressed)
{
    auto sheet = std::make_shared<platform::ViewController>();
    struct Case {
        const char* name;
        bool presenting;
    } cases[] = {{"over the bridge view controller", false}, {"over what it presents", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Presented directly on the view controller, so no temporary window is involved and the
        // sheet becomes the topmost controller.
        if (c.presenting)
            host->viewController->present(sheet, false);
        // The controller that should carry the alert: the sheet if there is one, otherwise the
        // bridge's view controller.
        auto top = c.presenting ? sheet : host->viewController;
        bool completed = false;
        std::thread([&] { bridge->alert("Saved", "Your progress is safe", "OK", [&] { completed = true; }); }).join();
        ASSERT_TRUE(platform::MainLoop::runUntil([&] { return top->presentedViewController() != nullptr; }, 5s));
        auto alert = std::dynamic_pointer_cast<platform::AlertController>(top->presentedViewController());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Saved");
        EXPECT_EQ(alert->message(), "Your progress is safe");
        ASSERT_EQ(alert->actions().size(), 1u);
        EXPECT_EQ(alert->actions()[0].title, "OK");
        // Lets queued work run, so that a completion sent too early would be caught by the next
        // line.
        waitForMain();
        EXPECT_FALSE(completed) << "nobody pressed the button yet";

        // Presses the first and only button the way a user would; a false result means the tap
        // found nothing to press.
        ASSERT_TRUE(platform::headless::HeadlessBackend::tapAlertAction(*alert, 0));
        ASSERT_TRUE(platform::MainLoop::runUntil([&] { return completed; }, 5s));
        // The alert is gone from its presenter. In the second round the sheet itself stays where
        // it is.
        EXPECT_EQ(top->presentedViewController(), nullptr);
    }
}

TEST_F(BridgeServices, AnAlertWithoutAScreenCompletesAtOnce)
{
    // Takes away the controller an alert would be presented on.
    host->viewController.reset();
    bool completed = false;
    bridge->alert("Saved", "Your progress is safe", "OK", [&] { completed = true; });
    // Read without running the main loop, so the completion has to be called inside alert()
    // itself. A caller waiting for it would otherwise hang.
    EXPECT_TRUE(completed);
}

TEST_F(BridgeServices, TheInterfaceStyleIsTheScreensAndEachChangeIsPosted)
{
    std::vector<platform::UserInterfaceStyle> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto token = center.addObserver(
        platform::userInterfaceStyleDidChangeNotification, [&](const platform::Notification& notification) {
            // The cast throws if the notification carries another type, so this also checks what
            // is posted.
            posted.push_back(std::any_cast<platform::UserInterfaceStyle>(notification.object));
        });
    EXPECT_EQ(bridge->userInterfaceStyle(), platform::UserInterfaceStyle::light) << "a desktop without a preference";

    platform::setSystemInterfaceStyle(platform::UserInterfaceStyle::dark);
    // Setting the same style again is not a change, and the list at the end shows a single dark
    // for both calls.
    platform::setSystemInterfaceStyle(platform::UserInterfaceStyle::dark);
    EXPECT_EQ(bridge->userInterfaceStyle(), platform::UserInterfaceStyle::dark);
    platform::UserInterfaceStyle readElsewhere{};
    // The main thread is blocked in join() meanwhile, so a read that waited for the main loop
    // would never return.
    std::thread([&] { readElsewhere = bridge->userInterfaceStyle(); }).join();
    EXPECT_EQ(readElsewhere, platform::UserInterfaceStyle::dark);
    // Posts the second change and also puts the style back, as it belongs to the whole process and
    // not to this test.
    platform::setSystemInterfaceStyle(platform::UserInterfaceStyle::light);
    // The observer writes to a local vector, so it has to be removed before the test returns.
    center.removeObserver(token);
    EXPECT_THAT(posted, ElementsAre(platform::UserInterfaceStyle::dark, platform::UserInterfaceStyle::light))
        << "one notification per change";

    host->viewController.reset();
    EXPECT_EQ(bridge->userInterfaceStyle(), platform::UserInterfaceStyle::unspecified) << "no screen, no style";
}

} // namespace

namespace {

// A screen whose status bar the bridge reads and writes.
class StatusBarScreen final : public keelson::KELBridgeDelegate {
public:
    // No web view and no view controller: the status bar calls must work with neither.
    std::shared_ptr<platform::WebView> bridgedWebView() const override { return nullptr; }
    std::shared_ptr<platform::ViewController> bridgedViewController() const override { return nullptr; }
    // The screen stores hidden while the bridge speaks of visible, so the value is turned round in
    // both directions.
    bool prefersStatusBarHidden() const override { return hidden; }
    platform::StatusBarStyle preferredStatusBarStyle() const override { return style; }
    platform::StatusBarAnimation preferredStatusBarUpdateAnimation() const override { return animation; }
    void setStatusBarVisible(bool visible) override
    {
        // Fails the test if the bridge passes the change on from the calling thread.
        EXPECT_TRUE(platform::Dispatch::isMainThread());
        hidden = !visible;
    }
    void setStatusBarStyle(platform::StatusBarStyle value) override { style = value; }
    void setStatusBarAnimation(platform::StatusBarAnimation value) override { animation = value; }

    bool hidden = false;
    platform::StatusBarStyle style = platform::StatusBarStyle::defaultStyle;
    platform::StatusBarAnimation animation = platform::StatusBarAnimation::fade;
};

} // namespace

// Reading answers straight away, whereas a change is queued, so a value read right after setting
// it may still be the old one.
TEST_F(BridgeServices, TheStatusBarIsTheScreensReadAtOnceAndChangedOnTheMainQueue)
{
    auto screen = std::make_shared<StatusBarScreen>();
    // Replaces the bridge made by SetUp with one whose delegate is the recording screen.
    bridge = keelson::KeelsonBridge::create(
        {package.configuration("{}"), screen, {}, {}, handler, true, package.appPackage()});
    EXPECT_TRUE(bridge->statusBarVisible());

    // Set from another thread and joined, so all three changes have been requested but none may
    // have been applied yet.
    std::thread([&] {
        bridge->setStatusBarVisible(false);
        bridge->setStatusBarStyle(platform::StatusBarStyle::darkContent);
        bridge->setStatusBarAnimation(platform::StatusBarAnimation::slide);
    }).join();
    EXPECT_FALSE(screen->hidden) << "the change waits for the main queue";
    // Runs the queued changes. The values read afterwards come from the screen through the bridge.
    platform::MainLoop::drain();
    EXPECT_FALSE(bridge->statusBarVisible());
    EXPECT_EQ(bridge->statusBarStyle(), platform::StatusBarStyle::darkContent);
    EXPECT_EQ(bridge->statusBarAnimation(), platform::StatusBarAnimation::slide);

    screen.reset();
    bridge->setStatusBarVisible(true);
    platform::MainLoop::drain();
    EXPECT_TRUE(bridge->statusBarVisible()) << "without a screen the defaults are read";
}
