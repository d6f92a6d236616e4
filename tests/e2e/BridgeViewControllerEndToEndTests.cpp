// The bridge view controller end to end on WebKitGTK: a real controller in a shown
// window over a fixture app package with the real native-bridge.js. Pages talk back
// through a small plugin listed in "packageClassList", so every report is itself a
// round trip through the bridge. Covered: the start-up and its log lines, which
// navigations stay in the view (a frame's own stay in the frame), the scripts frames
// on the local origin get and others do not, the error page, the page's dialogs
// answered through the presented alert, and the reset after the page's process dies.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/AlertController.h"
#include "Platform/App/Backend.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/DataContainer.h"
#include "Platform/App/ExternalUrlOpener.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Gtk/GtkWebView.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/BridgeViewControllerOver.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Patience.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace keelson;
using namespace std::chrono_literals;
using platform::MainLoop;
using testing::HasSubstr;

namespace {

using testing_support::patience;

// What the pages said, and the callback ids of the listeners they added. Plugin
// methods run on the bridge queue, the test reads on the main thread.
class PageReports {
public:
    // One instance for the process, since the plugin is created from its registered class and the
    // test has no object of its own to pass it. It outlives each test, so SetUp has to clear it.
    static PageReports& shared()
    {
        static PageReports reports;
        return reports;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        texts_.clear();
        listenerIds_.clear();
    }
    void add(std::string text)
    {
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(text));
    }
    void addListenerId(std::string id)
    {
        std::lock_guard lock(mutex_);
        listenerIds_.push_back(std::move(id));
    }
    // Counts exact matches since the last clear, so a text reported twice gives 2.
    long count(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        return std::count(texts_.begin(), texts_.end(), text);
    }
    // Returns a copy made under the lock, so the caller can go through it while the bridge queue
    // adds more.
    std::vector<std::string> texts() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<std::string> listenerIds() const
    {
        std::lock_guard lock(mutex_);
        return listenerIds_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::string> listenerIds_;
};

// Keelson.Plugins.Reporter.report({text}) notes the text and answers {echo: text};
// its listeners are noted by callback id.
class ReporterPlugin : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "ReporterPlugin"; }
    std::string jsName() const override { return "Reporter"; }
    // The name is what pages call on Keelson.Plugins.Reporter, and the promise return type is what
    // lets them chain then() on it. The vector is static because a reference to it is handed out.
    const std::vector<KELPluginMethod>& pluginMethods() const override
    {
        static const std::vector<KELPluginMethod> methods{
            {"report", KELPluginReturnType::promise, &ReporterPlugin::report}};
        return methods;
    }
    // The text is noted before the call is resolved, so a page that has its answer has also been
    // counted. A call without text is noted as an empty string, not rejected.
    void report(const KELPluginCallPtr& call)
    {
        auto text = call->getString("text", "");
        PageReports::shared().add(text);
        call->resolve(JSObject{{"echo", JSValue(text)}});
    }
    // Only adds the note of the id; the listener itself is registered by the base class, so the
    // call has to be passed on.
    void addListener(const KELPluginCallPtr& call) override
    {
        PageReports::shared().addListenerId(call->callbackId());
        KELPlugin::addListener(call);
    }
};

// Every page reports through the bridge with report(text).
const std::string reportScript =
    "<script>const report = text => Keelson.Plugins.Reporter.report({text: String(text)});</script>";

// Each test writes its extra pages into the package, calls launch, and then follows the page
// through its reports. The package, data container, cookie storage and opener record are new for
// each test, while the GTK backend and the class registry are shared by the suite.
class BridgeViewControllerOnGtk : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testing_support::installGtkTestBackend("com.tidewell.test.e2e.bridgeviewcontroller");
        registerClasses();
        // The name must equal the entry in the "packageClassList" that launch writes, as that is
        // how the controller's bridge comes to have the plugin.
        platform::ClassRegistry<KELPlugin>::shared().add<ReporterPlugin>("ReporterPlugin");
    }

    void SetUp() override
    {
        // Reports left by an earlier test could satisfy a wait in this one, since several tests
        // use the same text, such as "ready".
        PageReports::shared().clear();
        platform::DataContainer::configure(data.path());
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        // Records the address instead of opening it and reports success. The lambda holds this
        // fixture, so TearDown must put the previous opener back before the fixture goes.
        previousOpener_ =
            platform::replaceExternalUrlOpener([this](const std::string& url, std::function<void(bool)> completion) {
                openedExternally.push_back(url);
                if (completion)
                    completion(true);
            });
        testing_support::copyBridgeScript(package, NATIVE_BRIDGE_SCRIPT);
        package.writeInfoPlist(R"({"CFBundleIdentifier": "com.example.game", "CFBundleVersion": "1",
                                   "CFBundleShortVersionString": "1.0.0", "KEELSON_DEBUG": "true"})");
    }

    void TearDown() override
    {
        // The window and controller go first, then the drain runs what they left on the main loop
        // while this test's opener and data container are still in place. Restoring those earlier
        // would let late work reach the real ones.
        window.reset();
        controller.reset();
        MainLoop::drain();
        platform::replaceExternalUrlOpener(std::move(previousOpener_));
        platform::DataContainer::configure(std::nullopt);
    }

    // The package's config gets the reporter plugin added to `serverJson`'s "server"
    // section and `pluginsJson` as its "plugins"; index.html is `indexBody` after the
    // report script.
    void launch(const std::string& indexBody, const std::string& serverJson = "{}",
                const std::string& pluginsJson = "{}")
    {
        package.write("public/index.html", "<!doctype html>" + reportScript + indexBody);
        package.writeConfig(R"({"packageClassList": ["ReporterPlugin"], "server": )" + serverJson + R"(, "plugins": )" +
                            pluginsJson + "}");
        // The files are written before the controller is made over the package. launch does not
        // wait for the page, so a test must wait for a report before it touches the page's
        // content.
        controller = testing_support::bridgeViewControllerOver(package);
        window = testing_support::showInWindow(controller);
    }

    // times is a total since SetUp, not a number of new reports: to see a second "listening", wait
    // for 2. A time-out records a failure but lets the test go on.
    void waitForReport(const std::string& text, long times = 1)
    {
        EXPECT_TRUE(MainLoop::runUntil([&] { return PageReports::shared().count(text) >= times; }, patience))
            << "no report \"" << text << "\"; reports: " << testing::PrintToString(PageReports::shared().texts());
    }

    // Does not wait for the script or look at its result; tests observe the effect through a
    // report, an alert or the view's address.
    void runInPage(const std::string& script) { controller->webView()->evaluateJavaScript(script); }

    // A link to url, added to the page (or to its first frame) and clicked.
    void clickLink(const std::string& url, bool inFirstFrame = false)
    {
        // The braces keep d and a local to the block, so a second click in the same page does not
        // fail on redeclaring them. The frame variant reads frames[0].document, which works only
        // while that frame shares the page's origin.
        runInPage(std::string("{ const d = ") + (inFirstFrame ? "frames[0].document" : "document") +
                  "; const a = d.createElement('a'); a.href = '" + url + "'; d.body.appendChild(a); a.click(); }");
    }

    // Gives null after the time-out, so callers have to check the result before using it.
    std::shared_ptr<platform::AlertController> waitForAlert(const std::string& message)
    {
        std::shared_ptr<platform::AlertController> alert;
        EXPECT_TRUE(MainLoop::runUntil(
            [&] {
                // The cast gives null when nothing or something other than an alert is presented.
                // The message is compared too, because the alert of the previous dialog may still
                // be up when the wait begins.
                alert = std::dynamic_pointer_cast<platform::AlertController>(controller->presentedViewController());
                return alert && alert->message() == message;
            },
            patience))
            << "no alert \"" << message << "\"";
        // Checked again because after a time-out the variable can still hold an alert with another
        // message.
        return alert && alert->message() == message ? alert : nullptr;
    }

    testing_support::InstancePackage package;
    testing_support::TemporaryDirectory data;
    std::shared_ptr<KELBridgeViewController> controller;
    std::shared_ptr<platform::Window> window;
    std::vector<std::string> openedExternally;

private:
    platform::ExternalUrlOpener previousOpener_;
};

// Serves /outside.html (got or posted), which tells its parent frame it ran, and
// counts the visits; /redirect sends there; `extraPages` are served as they are.
class OutsideServer {
public:
    explicit OutsideServer(const std::map<std::string, std::string>& extraPages = {})
    {
        // One handler serves both methods, so a posted form counts as a visit just like a followed
        // link.
        auto outside = [this](const httplib::Request&, httplib::Response& response) {
            // Counted before the content is sent, so the number is already up to date when the
            // page's message comes in.
            ++visits;
            response.set_content("<!doctype html><script>parent.postMessage('outside page ran', '*');</script>",
                                 "text/html");
        };
        http_.server().Get("/outside.html", outside);
        http_.server().Post("/outside.html", outside);
        // The redirect itself is not counted: a trip through /redirect ends as exactly one visit,
        // the same as a direct one.
        http_.server().Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/outside.html");
        });
        // The page text is captured by value, since the handler runs long after the constructor's
        // argument may be gone.
        for (const auto& [path, page] : extraPages)
            http_.server().Get(path, [page](const httplib::Request&, httplib::Response& response) {
                response.set_content(page, "text/html");
            });
        // WebKit keeps connections alive; stop() would wait them out.
        http_.server().set_keep_alive_max_count(1);
        http_.start();
    }
    std::string url(const std::string& path = "/outside.html") const { return http_.url(path); }

    // Atomic because the HTTP server's handlers run on its own threads while the test reads the
    // count on the main thread.
    std::atomic<int> visits{0};

private:
    // Declared after the counter, so it is destroyed first and its handlers do not outlive the
    // number they increment.
    testing_support::LoopbackHttpServer http_;
};

TEST_F(BridgeViewControllerOnGtk, TheStartPageLoadsFromTheSchemeAndCallsAPluginThroughTheBridge)
{
    testing_support::CapturedStdout output;
    launch(R"(<script>
Keelson.Plugins.Reporter.report({text: 'start page'}).then(answer => report('answered ' + answer.echo));
</script>)");
    // Has to come before any wait: once the main loop turns, the load can end and make the view
    // opaque.
    EXPECT_FALSE(controller->webView()->isOpaque()) << "transparent while the first load runs";

    // This text is built from the echo in the first call's answer, so it proves both that the
    // argument reached the plugin and that the result came back to the page.
    waitForReport("answered start page");
    EXPECT_EQ(controller->webView()->url(), "keelson://localhost");
    // Needs its own wait, because the page's script can report before its load has ended.
    EXPECT_TRUE(MainLoop::runUntil([&] { return controller->webView()->isOpaque(); }, patience))
        << "opaque again once the first load ended";
    std::string log = output.take();
    EXPECT_THAT(log, HasSubstr("⚡️  Loading app at keelson://localhost...\n"));
    EXPECT_THAT(log, HasSubstr("⚡️  WebView loaded\n"));
    EXPECT_EQ(controller->keelsonBridge()->webView(), controller->webView());
    EXPECT_TRUE(openedExternally.empty());
}

TEST_F(BridgeViewControllerOnGtk, AnOutsideLinkLeavesTheMainFrameForTheOpenerButLoadsInAFrame)
{
    OutsideServer server;
    // A srcdoc frame has its parent's origin, which lets clickLink reach into its document. The
    // onload report tells when there is a body to append the link to.
    launch(R"html(<iframe srcdoc="<body></body>" onload="report('frame ready')"></iframe>
<script>addEventListener('message', event => report('frame says ' + event.data));</script>)html");
    waitForReport("frame ready");

    clickLink(server.url());
    EXPECT_TRUE(MainLoop::runUntil([&] { return !openedExternally.empty(); }, patience)) << "not given to the opener";
    EXPECT_EQ(openedExternally, std::vector<std::string>{server.url()});

    clickLink(server.url(), true);
    waitForReport("frame says outside page ran");
    // The size is still 1 from the main-frame click above, so the second click added nothing.
    EXPECT_EQ(openedExternally.size(), 1u) << "a frame's navigation stays in the frame";
    EXPECT_EQ(controller->webView()->url(), "keelson://localhost") << "the main frame never left";
    // Only the frame fetched the page; the address given to the opener was recorded and not
    // loaded.
    EXPECT_EQ(server.visits.load(), 1);
}

TEST_F(BridgeViewControllerOnGtk, WhateverMakesAFrameGoToAnOutsideAddressItLoadsInTheFrame)
{
    OutsideServer server;
    package.write("public/frame.html", R"html(<!doctype html><script>
// The frame's own script, in a task of its own.
function later(step) { setTimeout(step, 0); }
function go(url) { later(() => { location.href = url; }); }
function post(url) {
  later(() => {
    const form = document.createElement('form');
    form.method = 'post';
    form.action = url;
    document.body.appendChild(form);
    form.submit();
  });
}
parent.postMessage('frame ready', '*');
</script>)html");
    // The frame comes from the app package and so shares the page's origin, which is why the cases
    // can call its go and post functions through frames[0].
    launch(R"html(<iframe src="frame.html"></iframe>
<script>addEventListener('message', event => report('frame says ' + event.data));</script>)html");
    waitForReport("frame says frame ready");
    struct Case {
        const char* name;
        std::string script;
    };
    // The first three start in the frame's own script and the last in the parent page.
    const std::vector<Case> cases = {
        {"its own script sets its location", "frames[0].go('" + server.url() + "')"},
        {"its own script posts a form", "frames[0].post('" + server.url() + "')"},
        {"it is redirected", "frames[0].go('" + server.url("/redirect") + "')"},
        {"the page changes its src", "document.querySelector('iframe').src = '" + server.url() + "'"},
    };
    // Counts the loads of frame.html so far. The launch made the first, and each case's return to
    // it waits for the next total: 2, 3, 4 and 5.
    long ready = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each visit yields one report, so the visits so far plus one is also the report total to
        // wait for: 1 in the first case, 4 in the last.
        int visits = server.visits.load();
        runInPage(c.script);
        waitForReport("frame says outside page ran", visits + 1);
        EXPECT_EQ(server.visits.load(), visits + 1);
        EXPECT_TRUE(openedExternally.empty());
        EXPECT_EQ(controller->webView()->url(), "keelson://localhost") << "the main frame never left";
        // Brings the frame back to the local page, because the outside page has no go or post
        // function and is of another origin. Waiting for its report keeps the next case from
        // running before those functions exist.
        runInPage("document.querySelector('iframe').src = 'frame.html'");
        waitForReport("frame says frame ready", ++ready);
    }

    // The same address clicked in the main frame does reach the opener, which shows that the empty
    // record in the cases was not due to an opener that never hears anything.
    clickLink(server.url());
    EXPECT_TRUE(MainLoop::runUntil([&] { return !openedExternally.empty(); }, patience)) << "not given to the opener";
    EXPECT_EQ(openedExternally, std::vector<std::string>{server.url()});
}

TEST_F(BridgeViewControllerOnGtk, AFrameOnTheLocalOriginGetsThePageFixesAndOneOfAnotherOriginNone)
{
    // What a frame sees of the runtime's scripts, sent to the page.
    const std::string probe = R"js(<script>
document.cookie = 'fromFrame=1; path=/';
parent.postMessage(JSON.stringify({
  cookie: document.cookie,
  cookiePatched: Object.getOwnPropertyDescriptor(document, 'cookie') !== undefined,
  serverUrl: String(window.WEBVIEW_SERVER_URL),
  bridge: typeof window.Keelson,
  localMediaRedirected: new Audio('sounds/tone.wav').getAttribute('src') !== 'sounds/tone.wav',
}), '*');
</script>)js";
    // The same probe is served on both origins, so a difference in the answers comes from the
    // origin and not from the page.
    OutsideServer server({{"/probe.html", "<!doctype html>" + probe}});
    package.write("public/frame.html", "<!doctype html>" + probe);
    // The cookie plugin is switched on for this test; its effect shows in cookiePatched. A browser
    // keeps cookie on the Document prototype, so an own property on the document means that a
    // script replaced it.
    launch(R"html(<iframe src="frame.html"></iframe>
<script>addEventListener('message', event => report(event.data));</script>)html",
           "{}", R"({"KeelsonCookies": {"enabled": true}})");
    const std::string local = R"({"cookie":"fromFrame=1","cookiePatched":true,"serverUrl":"keelson://localhost",)"
                              R"("bridge":"undefined","localMediaRedirected":true})";
    // The match is on the exact text, which works because JSON.stringify writes members in the
    // order the probe lists them. Even the local frame has no Keelson object; it gets the page
    // fixes only.
    waitForReport(local);
    // The cookie the frame set through document.cookie must have arrived in the native storage
    // under the local origin.
    auto stored = platform::CookieStorage::shared().cookies(*platform::Url::parse("keelson://localhost/"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "fromFrame");
    EXPECT_EQ(stored[0].value, "1");

    runInPage("document.querySelector('iframe').src = '" + server.url("/probe.html") + "'");
    // The cookie here is the one the probe has just set on the outside origin, so its presence
    // does not mean that it was shared. The other values show an untouched document, no server
    // address and an unchanged audio source.
    waitForReport(R"({"cookie":"fromFrame=1","cookiePatched":false,"serverUrl":"undefined","bridge":"undefined",)"
                  R"("localMediaRedirected":false})");
}

TEST_F(BridgeViewControllerOnGtk, AnAllowedHostLoadsInTheView)
{
    OutsideServer server;
    // The entry names the host alone, while the server's address also has a port.
    launch("<script>report('ready')</script>", R"({"allowNavigation": ["127.0.0.1"]})");
    waitForReport("ready");

    clickLink(server.url());
    // Watches the view's address because the outside page has no report function and posts only to
    // its parent.
    EXPECT_TRUE(MainLoop::runUntil([&] { return controller->webView()->url() == server.url(); }, patience))
        << controller->webView()->url();
    // The view can show the new address before the server has handled the request, so the visit is
    // waited for separately.
    EXPECT_TRUE(MainLoop::runUntil([&] { return server.visits.load() == 1; }, patience));
    EXPECT_TRUE(openedExternally.empty());
}

TEST_F(BridgeViewControllerOnGtk, AFailedMainFrameLoadShowsTheErrorPage)
{
    testing_support::RefusingPort refusing;
    package.write("public/error.html", "<!doctype html>" + reportScript + "<script>report('error page')</script>");
    testing_support::CapturedStdout output;
    // The host is allowed so that the view tries the refusing address itself and fails; otherwise
    // the link would go to the opener and no error page would show.
    launch("<script>report('ready')</script>", R"({"errorPath": "error.html", "allowNavigation": ["127.0.0.1"]})");
    waitForReport("ready");

    clickLink(refusing.url());
    // The error page carries the report script, so this also shows that plugin calls work from
    // there.
    waitForReport("error page");
    EXPECT_EQ(controller->webView()->url(), "keelson://localhost/error.html");
    EXPECT_TRUE(openedExternally.empty());
    EXPECT_THAT(output.take(), HasSubstr("⚡️  WebView failed provisional navigation\n"));
}

TEST_F(BridgeViewControllerOnGtk, ThePageDialogsAreAnsweredThroughThePresentedAlert)
{
    // The timer lets the load event finish before the first dialog stops the script. Each dialog
    // blocks the page until it is answered, so the six come one at a time and in this order.
    launch(R"(<script>
addEventListener('load', () => setTimeout(() => {
  alert('hello');
  const yes = confirm('first?');
  const no = confirm('second?');
  const typed = prompt('name?', 'nobody');
  const untouched = prompt('again?', 'nobody');
  const cancelled = prompt('last?', 'nobody');
  report(JSON.stringify({yes, no, typed, untouched, cancelled}));
}));
</script>)");

    // What to do with one dialog: action is an index into buttons, and typed holds the texts for
    // the alert's fields, where an empty list leaves them as they are.
    struct Answer {
        std::string message;
        std::size_t action;
        std::vector<std::string> typed;
        std::vector<std::string> buttons;
    };
    // Index 0 is "Ok" for the plain alert but "Cancel" for the others. "again?" is accepted with
    // nothing typed and so returns its default, nobody; "last?" is cancelled, so its typed text is
    // dropped and the page gets null.
    const std::vector<Answer> answers{
        {"hello", 0, {}, {"Ok"}},
        {"first?", 1, {}, {"Cancel", "Ok"}},
        {"second?", 0, {}, {"Cancel", "Ok"}},
        {"name?", 1, {"Ada"}, {"Cancel", "Ok"}},
        {"again?", 1, {}, {"Cancel", "Ok"}},
        {"last?", 0, {"ignored"}, {"Cancel", "Ok"}},
    };
    for (const auto& answer : answers) {
        auto alert = waitForAlert(answer.message);
        // Stops the test here, since a dialog left unanswered keeps the later ones from appearing.
        ASSERT_TRUE(alert);
        std::vector<std::string> buttons;
        for (const auto& action : alert->actions())
            buttons.push_back(action.title);
        EXPECT_EQ(buttons, answer.buttons) << answer.message;
        EXPECT_TRUE(alert->chooseAction(answer.action, answer.typed)) << answer.message;
    }
    waitForReport(R"({"yes":true,"no":false,"typed":"Ada","untouched":"nobody","cancelled":null})");
}

TEST_F(BridgeViewControllerOnGtk, AfterTheWebProcessDiesListenersAndKeptCallsAreGoneAndThePageReloads)
{
    launch(R"(<script>
Keelson.Plugins.Reporter.addListener('tick', () => {}).then(() => report('listening'));
</script>)");
    waitForReport("listening");
    // Fetched before the process dies and asked again afterwards, so the listener list is that of
    // the same plugin object.
    auto reporter = controller->keelsonBridge()->plugin("Reporter");
    ASSERT_TRUE(reporter);
    ASSERT_EQ(PageReports::shared().listenerIds().size(), 1u);
    auto firstListener = PageReports::shared().listenerIds().front();
    // Establishes that the call is kept to begin with; without this, its absence at the end would
    // prove nothing.
    ASSERT_TRUE(controller->keelsonBridge()->savedCall(firstListener));

    testing_support::CapturedStdout output;
    // Ends the page's process from outside, which the view sees as a sudden death and not as a
    // navigation.
    webkit_web_view_terminate_web_process(
        WEBKIT_WEB_VIEW(platform::gtk::GtkWebView::widgetOf(controller->webView().get())));
    // The first "listening" is still counted, so a total of 2 means that the reloaded page has run
    // its script and added its listener again.
    waitForReport("listening", 2);

    EXPECT_THAT(output.take(), HasSubstr("⚡️  WebView process terminated\n"));
    auto ids = PageReports::shared().listenerIds();
    ASSERT_EQ(ids.size(), 2u);
    auto listeners = reporter->getListeners("tick");
    ASSERT_TRUE(listeners);
    ASSERT_EQ(listeners->size(), 1u) << "the dead page's listener was dropped";
    // The one listener left has to be the new page's, whose id was noted last.
    EXPECT_EQ(listeners->front()->callbackId(), ids.back());
    // Must hold before the next check means anything: with equal ids, looking up the old one would
    // find the new page's kept call.
    ASSERT_NE(ids.front(), ids.back()) << "each page load names its calls afresh";
    EXPECT_FALSE(controller->keelsonBridge()->savedCall(ids.front())) << "the dead page's kept call was released";
}

} // namespace
