// The GTK web view's navigation, load and UI forms end to end on WebKitGTK: which
// frame a navigation is for (told apart although WebKit's decision does not say:
// links, forms, scripts of the page and of its frames, redirects, new windows),
// what a cancel keeps, the load reports and their time-out, a crashed content
// process, new windows, the camera permission, and the settings the page can see
// (background, user agent, scrolling). Pages come from a scheme handler in memory;
// "outside" addresses are a loopback HTTP server, so no request leaves the machine
// and every one that reaches the outside is counted.

#include "Platform/App/Backend.h"
#include "Platform/App/ExternalUrlOpener.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Gtk/GtkWebView.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Threads/Dispatch.h"

#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/Patience.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/ShownWindow.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::MainLoop;
using platform::NavigationAction;
using platform::NavigationPolicy;
using platform::NavigationType;
using platform::TargetFrame;

namespace platform {
// Readable failures.
void PrintTo(const NavigationAction& action, std::ostream* out)
{
    *out << "{" << action.url << ", frame " << static_cast<int>(action.targetFrame) << ", type "
         << static_cast<int>(action.navigationType) << "}";
}
} // namespace platform

namespace {

using testing_support::patience;

const std::string appOrigin = "keelson://app";

// Every frame's pages can tell the test something.
const std::string reportScript =
    "window.report = function (text) { window.webkit.messageHandlers.bridge.postMessage(text); };";

// The outside world: every page reports where it was loaded and is counted.
class OutsideServer {
public:
    OutsideServer()
    {
        // Its first part reports; the rest never comes (it waits until the server stops).
        server_.Get("/half", [this](const httplib::Request&, httplib::Response& response) {
            // Long enough that WebKit starts the page before the rest arrives.
            const std::string first = "<!doctype html><body><!--" + std::string(4096, ' ') +
                "--><script>"
                "window.webkit.messageHandlers.bridge.postMessage('first part');</script>";
            // Announces twice the length that is ever sent, so WebKit goes on waiting for the
            // second half and the load stays unfinished. The text is captured by copy because the
            // provider runs after this handler has returned.
            response.set_content_provider(first.size() * 2, "text/html",
                                          [this, first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset == 0)
                                                  sink.write(first.data(), first.size());
                                              // Holds one of the server's worker threads until the
                                              // destructor sets stopping_. The wait is in the same
                                              // call that wrote the first part, so WebKit has
                                              // those bytes while the answer stays open.
                                              std::unique_lock lock(mutex_);
                                              stoppingChanged_.wait(lock, [this] { return stopping_; });
                                              // False breaks the answer off, which is right here
                                              // because the announced length can no longer be
                                              // reached.
                                              return false;
                                          });
        });
        // Not recorded in hits_: a test that follows the redirect sees only /landed there.
        server_.Get("/redirect",
                    [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/landed"); });
        // Every other page (handlers match in the order they were added), got or posted.
        auto page = [this](const httplib::Request& request, httplib::Response& response) {
            {
                // The lock covers just the list, since requests are handled on several threads and
                // hits() reads from the test's. The recorded path has no query, so a request for
                // "/main-form?" would be listed as "/main-form".
                std::lock_guard lock(mutex_);
                hits_.push_back(request.path);
            }
            response.set_content("<!doctype html><script>window.webkit.messageHandlers.bridge.postMessage('outside ' +"
                                 " location.pathname + ' in ' + (window === window.top ? 'main' : 'sub'));</script>",
                                 "text/html");
        };
        server_.Get(".*", page);
        server_.Post(".*", page);
        // WebKit keeps its connections open, and opens some it never uses (for links
        // it is only asked about); stop() would wait out their keep-alive.
        server_.set_post_routing_handler(
            [](const httplib::Request&, httplib::Response& response) { response.set_header("Connection", "close"); });
        // Half a second limits the wait on a connection that never sends a request. The
        // "Connection: close" above helps only where an answer has gone out.
        server_.set_read_timeout(std::chrono::milliseconds(500));
        // Binding here, before the thread starts, makes the port known at once, so url() can be
        // used as soon as the constructor is done. The system picks a free port, so parallel runs
        // do not collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until the server is stopped, hence a thread of its own.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        EXPECT_TRUE(MainLoop::runUntil([this] { return server_.is_running(); }, patience));
    }

    // The order matters: the flag is set and announced first, so that a /half handler leaves its
    // wait. Otherwise its worker would never end, and join() would wait for the listening thread
    // forever.
    ~OutsideServer()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            stoppingChanged_.notify_all();
        }
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Gives a copy made under the lock, so a test can compare it while the server's threads go on
    // adding to the list.
    std::vector<std::string> hits()
    {
        std::lock_guard lock(mutex_);
        return hits_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> hits_;
    std::condition_variable stoppingChanged_;
    // Guarded by mutex_ and set once, by the destructor; it is the condition that /half waits for,
    // so a wake-up without it changes nothing.
    bool stopping_ = false;
};

// The app's pages, from memory; a page it does not know is held unanswered.
class AppPages final : public platform::SchemeHandler {
public:
    // A known page is answered in full within this call: response, data, end. A page missing from
    // the map gets no response at all, which leaves its load provisional for as long as the test
    // wants.
    void startTask(const std::shared_ptr<platform::SchemeTask>& task) override
    {
        // Assumes the URL begins with appOrigin, as the pages under test do. A query or fragment
        // is not cut off and would have to be part of the map's key.
        auto found = pages.find(task->request().url.substr(appOrigin.size()));
        if (found == pages.end()) {
            held.push_back(task);
            return;
        }
        task->didReceiveResponse({200, {{"Content-Type", "text/html; charset=utf-8"}}});
        task->didReceiveData(platform::Bytes(found->second.begin(), found->second.end()));
        task->didFinish();
    }
    void stopTask(const std::shared_ptr<platform::SchemeTask>& task) override { stopped.push_back(task); }

    std::map<std::string, std::string> pages;
    std::vector<std::shared_ptr<platform::SchemeTask>> held;
    std::vector<std::shared_ptr<platform::SchemeTask>> stopped;
};

class Reports final : public platform::ScriptMessageHandler {
public:
    void didReceiveScriptMessage(const platform::ScriptMessage& message) override { texts.push_back(message.bodyJson); }
    bool has(const std::string& text) const
    {
        // The message body is JSON text, so a report of "frame ready" is stored with its quotes,
        // and they are added here before comparing. Nothing is escaped, so reports must be free of
        // quotes and backslashes.
        return std::find(texts.begin(), texts.end(), "\"" + text + "\"") != texts.end();
    }
    std::vector<std::string> texts;
};

// Decides as the runtime does: a navigation away from the app's scheme in the main
// frame (or into a new window) is handed to the system and cancelled; anything
// else stays. Writes down every decision and load event.
class AppPolicy final : public platform::WebViewNavigationDelegate {
public:
    void decidePolicyForNavigationAction(platform::WebView&, const NavigationAction& action,
                                         platform::NavigationDecisionHandler decisionHandler) override
    {
        // Written down before the answer is given, so a decision that ends in a cancel can be
        // checked as well.
        actions.push_back(action);
        bool outside = std::none_of(appUrls.begin(), appUrls.end(),
                                    [&](const std::string& prefix) { return action.url.rfind(prefix, 0) == 0; });
        bool allowedNewWindow = action.targetFrame == TargetFrame::none && allowNewWindows;
        // For the outside link /same this gives: target mainFrame, handed out and cancelled;
        // target subFrame, allowed; target none, handed out and cancelled unless allowNewWindows
        // is set. Either path calls the decision handler exactly once, which the return below
        // ensures.
        if (outside && action.targetFrame != TargetFrame::subFrame && !allowedNewWindow) {
            platform::openUrlExternally(action.url);
            decisionHandler(NavigationPolicy::cancel);
            return;
        }
        decisionHandler(NavigationPolicy::allow);
    }
    void didStartProvisionalNavigation(platform::WebView&) override { events.push_back("start"); }
    void didFinishNavigation(platform::WebView&) override { events.push_back("finish"); }
    void didFailNavigation(platform::WebView&, const platform::Error& error) override
    {
        events.push_back("fail " + describe(error));
    }
    void didFailProvisionalNavigation(platform::WebView&, const platform::Error& error) override
    {
        // "Provisional" is kept apart from the plain failure above because the tests tell a load
        // that never showed anything from one that broke off after its page had begun.
        events.push_back("fail provisional " + describe(error));
    }
    void webContentProcessDidTerminate(platform::WebView& webView) override
    {
        events.push_back("terminated");
        // The reload is asked for from inside the report itself, so the tests also cover a
        // delegate that reacts at once.
        if (reloadWhenTerminated)
            webView.reload();
    }

    // The decisions asked for the URL, in order.
    std::vector<NavigationAction> actionsFor(const std::string& url) const
    {
        std::vector<NavigationAction> found;
        std::copy_if(actions.begin(), actions.end(), std::back_inserter(found),
                     [&](const NavigationAction& action) { return action.url == url; });
        return found;
    }

    // What counts as the app's own: the beginnings of its URLs.
    std::vector<std::string> appUrls = {appOrigin, "about:"};
    bool allowNewWindows = false;
    bool reloadWhenTerminated = false;
    std::vector<NavigationAction> actions;
    std::vector<std::string> events;

private:
    // Leaves out the error's message, so the tests compare domain and code only: an error of
    // domain "test.AppPages" and code 7 becomes "test.AppPages 7".
    static std::string describe(const platform::Error& error)
    {
        return error.domain + " " + std::to_string(error.code);
    }
};

// Records what the page asks of the user interface and grants the camera when told.
class AppInterface final : public platform::WebViewUIDelegate {
public:
    // Only notes the request and makes no view, so a window the page asks for never appears.
    void createWebView(const NavigationAction& action) override { newWindows.push_back(action); }
    void requestMediaCapturePermission(const std::string& origin, platform::MediaCaptureType type,
                                       platform::PermissionDecisionHandler decisionHandler) override
    {
        // Recorded whichever way the answer goes, so a refused request can be checked too. The
        // answer follows at once, from grantMedia as it is at that moment.
        mediaRequests.push_back({origin, type});
        decisionHandler(grantMedia ? platform::PermissionDecision::grant : platform::PermissionDecision::deny);
    }

    bool grantMedia = false;
    std::vector<NavigationAction> newWindows;
    std::vector<std::pair<std::string, platform::MediaCaptureType>> mediaRequests;
};

// One web view on the app's scheme, shown in a window, with the policy and the
// interface above as its delegates; URLs handed to the system are recorded here.
class PageHost {
public:
    // Adds its own scheme, script and message handler to whatever the test has put into the
    // configuration, then makes the view from it. A handler the test set for "keelson" would be
    // replaced; other schemes are kept.
    explicit PageHost(platform::WebViewConfiguration configuration = {})
    {
        configuration.schemeHandlers["keelson"] = pages;
        configuration.userContentController->addUserScript(
            {reportScript, platform::UserScriptInjectionTime::atDocumentStart, false});
        configuration.userContentController->addScriptMessageHandler("bridge", reports);
        webView = platform::Backend::current().createWebView(configuration);
        webView->setNavigationDelegate(policy);
        webView->setUIDelegate(interface);
        window = testing_support::showInWindow(webView);
        // The opener is replaced for the whole process and the new one captures this object. The
        // old one is kept so that the destructor can put it back before the object is gone.
        previousOpener_ =
            platform::replaceExternalUrlOpener([this](const std::string& url, std::function<void(bool)> completion) {
                openedExternally.push_back(url);
                // Reports success although nothing is opened: the address is only written down.
                completion(true);
            });
    }

    ~PageHost() { platform::replaceExternalUrlOpener(std::move(previousOpener_)); }

    WebKitWebView* native() const { return WEBKIT_WEB_VIEW(platform::gtk::GtkWebView::widgetOf(webView.get())); }

    // Looks at all the texts collected so far, so a report from an earlier load satisfies it at
    // once. A test that loads the same page again has to clear reports->texts first.
    void waitForReport(const std::string& text)
    {
        EXPECT_TRUE(MainLoop::runUntil([&] { return reports->has(text); }, patience)) << "no report " << text;
    }

    // Loads an app page that reports `ready` and waits for the report and the load's end.
    void loadReadyPage(const std::string& path, const std::string& body = "")
    {
        pages->pages[path] = "<!doctype html><body>" + body + "<script>report('ready " + path + "');</script>";
        // Counted before the load begins, so that only a new "finish" ends the second wait.
        // Waiting for the report alone would return while the page is still loading, and its
        // "finish" could turn up among the events of the test's next step.
        std::size_t finishes = finishCount();
        webView->loadUrl(appOrigin + path);
        waitForReport("ready " + path);
        EXPECT_TRUE(MainLoop::runUntil([&] { return finishCount() > finishes; }, patience))
            << path << " never finished";
    }

    std::string evaluate(const std::string& script)
    {
        // The answer arrives through the main loop, which is run until then. A script that fails
        // and a wait that runs out both give "<no result>"; any other result is JSON text, so
        // strings come with their quotes.
        std::optional<platform::ScriptResult> result;
        webView->evaluateJavaScript(script, [&](const platform::ScriptResult& answer) { result = answer; });
        EXPECT_TRUE(MainLoop::runUntil([&] { return result.has_value(); }, patience)) << script;
        return result && *result ? **result : "<no result>";
    }

    // Waits until the policy was asked `count` times about the URL.
    std::vector<NavigationAction> waitForDecisions(const std::string& url, std::size_t count = 1)
    {

        // May return more decisions than asked for, which is why the tests check the exact size
        // afterwards. Decisions from earlier in the test count as well, so a second one for the
        // same URL needs a count of 2.
        EXPECT_TRUE(MainLoop::runUntil([&] { return policy->actionsFor(url).size() >= count; }, patience))
            << "no decision for " << url;
        return policy->actionsFor(url);
    }

    std::size_t finishCount() const { return std::count(policy->events.begin(), policy->events.end(), "finish"); }

    std::shared_ptr<AppPages> pages = std::make_shared<AppPages>();
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
    std::shared_ptr<AppPolicy> policy = std::make_shared<AppPolicy>();
    std::shared_ptr<AppInterface> interface = std::make_shared<AppInterface>();
    std::shared_ptr<platform::WebView> webView;
    std::shared_ptr<platform::Window> window;
    std::vector<std::string> openedExternally;

private:
    platform::ExternalUrlOpener previousOpener_;
};

class WebViewNavigationEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite() { testing_support::installGtkTestBackend("com.tidewell.test.e2e.navigation"); }

    // A page whose iframe holds the same outside link as the page itself.
    void loadFramedPage(PageHost& host)
    {
        // The link "out" has the same id and address as the page's own, so the address cannot tell
        // the frames apart. "forged" and "top" share an address as well, but the listener keeps a
        // click on "forged" from navigating.
        host.pages->pages["/frame.html"] = "<!doctype html><body><a id='out' href='" + outside.url("/same") +
            "'>out</a>"
            "<form id='form' action='" +
            outside.url("/frame-form") +
            "'><button id='send'>send</button></form>"
            "<a id='forged' href='" +
            outside.url("/forged") +
            "'>forged</a>"
            "<a id='top' target='_top' href='" +
            outside.url("/forged") +
            "'>top</a>"
            "<form id='post' method='post' action='" +
            outside.url("/frame-post") +
            "'><input name='a' value='b'></form>"
            "<script>document.getElementById('forged').addEventListener('click', function (event) {"
            " event.preventDefault(); });"
            // The frame's own script, in a task of its own.
            " function later(script) { setTimeout(script, 0); }"
            " report('frame ready');</script>";
        host.loadReadyPage("/index.html",
                           "<a id='out' href='" + outside.url("/same") +
                               "'>out</a>"
                               "<a id='blank' target='_blank' href='" +
                               outside.url("/new-window") +
                               "'>new</a>"
                               "<form id='form' action='" +
                               outside.url("/main-form") +
                               "'></form>"
                               "<iframe id='frame' name='named' src='/frame.html'></iframe>"
                               "<script>window.pageMark = 'kept';</script>");
        // The frame's message is separate from the page's, and the tests call later(), which is
        // defined by the same script. Waiting for it makes sure that the function exists.
        host.waitForReport("frame ready");
    }

    // Only the name "document" is switched to the iframe's. The script still runs in the page, so
    // "window" and "location" in it mean the main frame; byFrame() is the one for the frame's own
    // globals.
    static std::string inFrame(const std::string& script)
    {
        return "(function (document) { " + script + " })(document.getElementById('frame').contentDocument)";
    }

    // Runs the script in a task of the iframe's own.
    static std::string byFrame(const std::string& script)
    {
        // The script is placed between double quotes and so must not contain any; single quotes
        // are fine. evaluate() returns before the timer fires, so the effect has to be waited for.
        return "document.getElementById('frame').contentWindow.later(\"" + script + "\")";
    }

    // Belongs to the fixture and therefore outlives the PageHost that a test makes as a local
    // variable, and with it the pages that still load from here.
    OutsideServer outside;
};

TEST_F(WebViewNavigationEndToEnd, TheSameOutsideLinkIsTheMainFramesInThePageAndTheSubFramesInTheIframe)
{
    PageHost host;
    loadFramedPage(host);
    const std::string link = outside.url("/same");

    host.evaluate("document.getElementById('out').click()");
    auto decided = host.waitForDecisions(link);
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0], (NavigationAction{link, TargetFrame::mainFrame, NavigationType::linkActivated}));
    EXPECT_EQ(host.evaluate("window.pageMark"), "\"kept\"") << "a cancelled navigation keeps the page";
    EXPECT_EQ(host.webView->url(), appOrigin + "/index.html");
    EXPECT_EQ(host.openedExternally, std::vector<std::string>{link});

    host.evaluate(inFrame("document.getElementById('out').click()"));
    // The report comes from the outside page itself, so it shows that the allowed navigation
    // really loaded, and in a frame.
    host.waitForReport("outside /same in sub");
    decided = host.waitForDecisions(link, 2);
    ASSERT_EQ(decided.size(), 2u);
    EXPECT_EQ(decided[1], (NavigationAction{link, TargetFrame::subFrame, NavigationType::linkActivated}));
    // The main frame's click came first and would have added a second "/same" had its cancel come
    // too late.
    EXPECT_EQ(outside.hits(), std::vector<std::string>{"/same"}) << "only the iframe's load went out";
    EXPECT_EQ(host.evaluate("window.pageMark"), "\"kept\"");
    EXPECT_EQ(host.openedExternally.size(), 1u);
    EXPECT_EQ(host.policy->events, (std::vector<std::string>{"start", "finish"})) << "frames load without a word";
}

TEST_F(WebViewNavigationEndToEnd, EachWayOfNavigatingIsReportedWithItsFrame)
{
    PageHost host;
    struct Case {
        std::string script;
        std::string path;
        // The URL is left empty here and filled in from the path in the loop below.
        NavigationAction expected;
        // What the outside page reports when it loads in a frame; empty: it never loads.
        std::string report;
    };
    // A GET form without named fields adds a bare "?" to its address, hence "/frame-form?" and
    // "/main-form?", while location.pathname in the report drops it. The redirect case names the
    // address it ends at, because that decision has to keep the frame. The last four cases are
    // outside the frames: they are cancelled and report nothing.
    const std::vector<Case> cases = {
        {"var frame = document.createElement('iframe'); frame.src = '" + outside.url("/inserted") +
             "'; document.body.appendChild(frame);",
         "/inserted",
         {"", TargetFrame::subFrame, NavigationType::other},
         "outside /inserted in sub"},
        {"document.getElementById('frame').src = '" + outside.url("/src-changed") + "'",
         "/src-changed",
         {"", TargetFrame::subFrame, NavigationType::other},
         "outside /src-changed in sub"},
        {byFrame("location.href = '" + outside.url("/by-frame-script") + "'"),
         "/by-frame-script",
         {"", TargetFrame::subFrame, NavigationType::other},
         "outside /by-frame-script in sub"},
        {inFrame("document.getElementById('send').click()"),
         "/frame-form?",
         {"", TargetFrame::subFrame, NavigationType::formSubmitted},
         "outside /frame-form in sub"},
        // A form submitted by script fires no submit event.
        {byFrame("document.getElementById('post').submit()"),
         "/frame-post",
         {"", TargetFrame::subFrame, NavigationType::formSubmitted},
         "outside /frame-post in sub"},
        {byFrame("location.href = '" + outside.url("/redirect") + "'"),
         "/landed",
         {"", TargetFrame::subFrame, NavigationType::other},
         "outside /landed in sub"},
        {"var link = document.createElement('a'); link.href = '" + outside.url("/into-named") +
             "'; link.target = 'named'; document.body.appendChild(link); link.click();",
         "/into-named",
         {"", TargetFrame::subFrame, NavigationType::linkActivated},
         "outside /into-named in sub"},
        {"document.getElementById('form').submit()",
         "/main-form?",
         {"", TargetFrame::mainFrame, NavigationType::formSubmitted},
         ""},
        {"location.href = '" + outside.url("/by-script") + "'",
         "/by-script",
         {"", TargetFrame::mainFrame, NavigationType::other},
         ""},
        {byFrame("top.location.href = '" + outside.url("/top-by-frame") + "'"),
         "/top-by-frame",
         {"", TargetFrame::mainFrame, NavigationType::other},
         ""},
        {"document.getElementById('blank').click()",
         "/new-window",
         {"", TargetFrame::none, NavigationType::linkActivated},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each from the page as it first was.
        host.reports->texts.clear();
        // Loads the page anew for every case, as most of them change the iframe's address or add
        // elements. The reports were cleared just before, or the "ready" of the previous round
        // would end the wait too early.
        loadFramedPage(host);
        host.evaluate(c.script);
        NavigationAction expected = c.expected;
        expected.url = outside.url(c.path);
        auto decided = host.waitForDecisions(expected.url);
        ASSERT_FALSE(decided.empty());
        // The decisions are not cleared between the rounds, but every case has an address of its
        // own, so the first one for that address is this round's.
        EXPECT_EQ(decided[0], expected);
        if (!c.report.empty())
            host.waitForReport(c.report);
        // Holds for the frame's navigations as much as for the cancelled ones: the main page and
        // its script variables must survive both.
        EXPECT_EQ(host.evaluate("window.pageMark"), "\"kept\"");
    }
    // The same order as the last four cases. A frame's navigation mistaken for the main frame's
    // would show up here as an additional address.
    EXPECT_EQ(host.openedExternally,
              (std::vector<std::string>{outside.url("/main-form?"), outside.url("/by-script"),
                                        outside.url("/top-by-frame"), outside.url("/new-window")}));
}

TEST_F(WebViewNavigationEndToEnd, ARedirectInsideAFrameIsTheFramesWhileTheMainFrameLoadsAnotherPage)
{
    PageHost host;
    loadFramedPage(host);
    // Never answered: the main frame's load stays provisional.
    host.evaluate("location.href = '" + appOrigin + "/held.html'");
    // Once the handler holds the request, the main frame's load is known to be under way, so the
    // frame's redirect really happens during it.
    EXPECT_TRUE(MainLoop::runUntil([&] { return !host.pages->held.empty(); }, patience));

    host.evaluate(inFrame("var link = document.createElement('a'); link.href = '" + outside.url("/redirect") +
                          "'; document.body.appendChild(link); link.click();"));
    auto decided = host.waitForDecisions(outside.url("/landed"));
    // The type stays linkActivated although /landed was reached by a redirect: the click that
    // began the navigation still counts.
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0],
              (NavigationAction{outside.url("/landed"), TargetFrame::subFrame, NavigationType::linkActivated}));
    host.waitForReport("outside /landed in sub");
    EXPECT_TRUE(host.openedExternally.empty());
}

TEST_F(WebViewNavigationEndToEnd, WindowOpenFromThePageOrAFrameIsANewWindowWithoutATargetFrame)
{
    PageHost host;
    loadFramedPage(host);
    host.evaluate("window.open('" + outside.url("/opened") + "')");
    host.evaluate(byFrame("window.open('" + outside.url("/opened-by-frame") + "')"));
    EXPECT_TRUE(MainLoop::runUntil([&] { return host.interface->newWindows.size() == 2; }, patience));
    EXPECT_EQ(
        host.interface->newWindows,
        (std::vector<NavigationAction>{{outside.url("/opened"), TargetFrame::none, NavigationType::other},
                                       {outside.url("/opened-by-frame"), TargetFrame::none, NavigationType::other}}));
    // The two are /index.html and /frame.html. Unlike a click on a link with target "_blank",
    // window.open() goes to the UI delegate without the policy being asked.
    EXPECT_EQ(host.policy->actions.size(), 2u) << "only the loads of the page and its frame were decided";
    EXPECT_TRUE(outside.hits().empty());
}

TEST_F(WebViewNavigationEndToEnd, ANavigationPassedOffAsTheIframesIsCaughtWhenTheMainFrameStartsIt)
{
    PageHost host;
    loadFramedPage(host);
    const std::string link = outside.url("/forged");

    // The frame clicks a link it keeps from navigating, then sends the top page
    // to the same address: the first looks like the frame's own navigation.
    host.evaluate(inFrame("document.getElementById('forged').click(); document.getElementById('top').click();"));
    // Both clicks lead to the same address, so the test needs two decisions for it: the first one
    // with the sub frame as its target, the second with the main frame.
    auto decided = host.waitForDecisions(link, 2);
    ASSERT_EQ(decided.size(), 2u);
    EXPECT_EQ(decided[0].targetFrame, TargetFrame::subFrame);
    EXPECT_EQ(decided[1], (NavigationAction{link, TargetFrame::mainFrame, NavigationType::linkActivated}));

    EXPECT_EQ(host.evaluate("window.pageMark"), "\"kept\"");
    EXPECT_EQ(host.webView->url(), appOrigin + "/index.html");
    // The decision for the sub frame was allowed and handed nothing out; the one for the main
    // frame was cancelled and did. Hence the address appears once.
    EXPECT_EQ(host.openedExternally, std::vector<std::string>{link});
    EXPECT_FALSE(host.reports->has("outside /forged in main"));
    EXPECT_EQ(host.policy->events, (std::vector<std::string>{"start", "finish"}))
        << "the stopped start is no navigation of the page";
}

TEST_F(WebViewNavigationEndToEnd, LoadsReportTheirStartEndAndFailuresWithTheirErrors)
{
    // Fails a task before any response, so the load ends while still provisional. The domain and
    // code given here must reach the delegate unchanged.
    class FailingPages final : public platform::SchemeHandler {
    public:
        void startTask(const std::shared_ptr<platform::SchemeTask>& task) override
        {
            task->didFail({"test.AppPages", 7, "withheld"});
        }
        void stopTask(const std::shared_ptr<platform::SchemeTask>&) override {}
    };
    platform::WebViewConfiguration configuration;
    configuration.schemeHandlers["failing"] = std::make_shared<FailingPages>();
    PageHost host(configuration);
    testing_support::RefusingPort refusing;
    // These outside addresses are declared the app's own so that the policy lets them load.
    // Otherwise they would be cancelled and handed to the system, and there would be no failure to
    // look at.
    host.policy->appUrls = {appOrigin, "failing:", refusing.url(), outside.url("/half")};
    host.loadReadyPage("/index.html");
    EXPECT_EQ(host.policy->events, (std::vector<std::string>{"start", "finish"}));

    // Loads a URL and returns only the events this load added. It waits for two, a start and an
    // end, and then drains the main loop so that a surplus third event would be in the result and
    // fail the comparison.
    auto eventsOfLoading = [&](const std::string& url, const std::function<void()>& meanwhile = {}) {
        std::size_t before = host.policy->events.size();
        host.webView->loadUrl(url);
        if (meanwhile)
            meanwhile();
        EXPECT_TRUE(MainLoop::runUntil([&] { return host.policy->events.size() >= before + 2; }, patience)) << url;
        MainLoop::drain();
        return std::vector<std::string>(host.policy->events.begin() + static_cast<long>(before),
                                        host.policy->events.end());
    };
    auto urlFailure = [](platform::UrlErrorCode code) {
        return "platform.url " + std::to_string(static_cast<long>(code));
    };
    EXPECT_EQ(eventsOfLoading("failing://app/page.html"),
              (std::vector<std::string>{"start", "fail provisional test.AppPages 7"}));
    EXPECT_EQ(eventsOfLoading(refusing.url()),
              (std::vector<std::string>{
                  "start", "fail provisional " + urlFailure(platform::UrlErrorCode::cannotConnectToHost)}));
    // Stopped once the page has begun to show: a failure of the page, not of its start.
    EXPECT_EQ(eventsOfLoading(outside.url("/half"),
                              [&] {
                                  // The report proves that the page's script ran, so the page is
                                  // no longer provisional when the load is stopped. That is why
                                  // "fail" is expected here and not "fail provisional".
                                  host.waitForReport("first part");
                                  host.webView->stopLoading();
                              }),
              (std::vector<std::string>{"start", "fail " + urlFailure(platform::UrlErrorCode::cancelled)}));
    // The one finish is that of /index.html at the beginning of the test.
    EXPECT_EQ(host.finishCount(), 1u) << "a failed load does not also finish";
}

TEST_F(WebViewNavigationEndToEnd, ALoadWhoseAnswerNeverComesTimesOutAndIsStopped)
{
    PageHost host;
    // The engine's processes are up first: on a busy machine starting them alone can
    // take longer than the time-out below.
    host.loadReadyPage("/index.html");
    // Removes the start and finish of the warm-up page, so the indexes below count from the load
    // that times out.
    host.policy->events.clear();
    host.webView->loadRequest(appOrigin + "/never.html", 1s);
    EXPECT_TRUE(MainLoop::runUntil([&] { return host.policy->events.size() >= 2; }, patience));
    EXPECT_EQ(host.policy->events,
              (std::vector<std::string>{"start",
                                        "fail provisional platform.url " +
                                            std::to_string(static_cast<long>(platform::UrlErrorCode::timedOut))}));
    // The request did reach the app's handler, which holds it unanswered; the time-out struck
    // while WebKit was waiting for the response.
    EXPECT_EQ(host.pages->held.size(), 1u);
    EXPECT_TRUE(MainLoop::runUntil([&] { return !webkit_web_view_is_loading(host.native()); }, patience))
        << "the view still waits";

    // WebKit's own report of the stop is not passed on.
    host.reports->texts.clear();
    host.loadReadyPage("/index.html");
    // Start and failure of the timed-out load, then start and finish of the new one. A further
    // report about the stop would make it five.
    ASSERT_EQ(host.policy->events.size(), 4u);
    EXPECT_EQ(host.policy->events[2], "start");
    EXPECT_EQ(host.policy->events[3], "finish");
}

TEST_F(WebViewNavigationEndToEnd, ALoadThatTimesOutBeforeTheEngineBeganItIsTurnedAwayWhenItComes)
{
    PageHost host;
    // A fresh view: its processes take far longer than a millisecond to start.
    host.webView->loadRequest(appOrigin + "/never.html", 1ms);
    EXPECT_TRUE(MainLoop::runUntil([&] { return !host.policy->events.empty(); }, patience));
    EXPECT_TRUE(MainLoop::runUntil([&] { return !webkit_web_view_is_loading(host.native()); }, patience))
        << "the timed-out load went on";
    // The request never got as far as the app's handler, unlike in the test before, where one was
    // held.
    EXPECT_EQ(host.pages->held.size(), 0u);

    host.loadReadyPage("/index.html");
    // No "start" comes before the failure, because the engine had not begun the load when its time
    // ran out. The next load must be reported as usual, so the turning away may affect only the
    // late one.
    EXPECT_EQ(host.policy->events,
              (std::vector<std::string>{"fail provisional platform.url " +
                                            std::to_string(static_cast<long>(platform::UrlErrorCode::timedOut)),
                                        "start", "finish"}));
}

TEST_F(WebViewNavigationEndToEnd, AKilledContentProcessIsReportedAndAReloadBringsThePageBack)
{
    PageHost host;
    host.policy->reloadWhenTerminated = true;
    host.loadReadyPage("/index.html");
    // The reloaded page sends the same text, so the first report has to go or the wait below would
    // end before the reload.
    host.reports->texts.clear();

    webkit_web_view_terminate_web_process(host.native());
    host.waitForReport("ready /index.html");
    EXPECT_TRUE(MainLoop::runUntil([&] { return host.finishCount() == 2; }, patience));
    EXPECT_EQ(host.policy->events, (std::vector<std::string>{"start", "finish", "terminated", "start", "finish"}));
    // WebKit loads the page afresh: the decision is an ordinary one, not a reload's.
    auto decided = host.policy->actionsFor(appOrigin + "/index.html");
    // One decision for the first load and one for the reload.
    ASSERT_EQ(decided.size(), 2u);
    EXPECT_EQ(decided[1], (NavigationAction{appOrigin + "/index.html", TargetFrame::mainFrame, NavigationType::other}));
}

TEST_F(WebViewNavigationEndToEnd, AnAllowedNewWindowGoesToTheUIDelegateAndNoWindowOpens)
{
    PageHost host;
    // The policy now allows outside addresses that have no target frame, so the decision alone no
    // longer stops the window and the UI delegate gets the action.
    host.policy->allowNewWindows = true;
    loadFramedPage(host);
    const std::string link = outside.url("/new-window");

    host.evaluate("document.getElementById('blank').click()");
    EXPECT_TRUE(MainLoop::runUntil([&] { return !host.interface->newWindows.empty(); }, patience));
    const NavigationAction newWindow{link, TargetFrame::none, NavigationType::linkActivated};
    EXPECT_EQ(host.interface->newWindows, std::vector<NavigationAction>{newWindow});
    EXPECT_EQ(host.waitForDecisions(link).size(), 1u);
    EXPECT_EQ(host.evaluate("window.pageMark"), "\"kept\"");
    // Allowing the new window must not load its address anywhere: it is neither requested from the
    // server nor handed to the system.
    EXPECT_TRUE(outside.hits().empty());
    EXPECT_TRUE(host.openedExternally.empty());
}

TEST_F(WebViewNavigationEndToEnd, TheCameraAndMicrophoneWaitForTheUIDelegatesAnswer)
{
    PageHost host;
    // WebKit's mock devices stand in for a camera and a microphone, so the test runs on machines
    // without them. Set before the first request for a stream.
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(host.native()), TRUE);
    host.loadReadyPage("/index.html");
    // The "%" marks where askFor() puts "true" or "false" for the audio. The promise settles after
    // evaluate() has returned, so its outcome comes back as a report.
    const std::string ask = "navigator.mediaDevices.getUserMedia({video: true, audio: %}).then("
                            "function (stream) { report('media granted ' + stream.getTracks().length); },"
                            "function (error) { report('media refused ' + error.name); })";
    auto askFor = [&](const std::string& audio) {
        std::string script = ask;
        script.replace(script.find('%'), 1, audio);
        host.evaluate(script);
    };

    askFor("false");
    host.waitForReport("media refused NotAllowedError");
    // The first request met the default, a refusal. From here on the answer is yes, and the two
    // tracks expected below are one of video and one of audio.
    host.interface->grantMedia = true;
    askFor("true");
    host.waitForReport("media granted 2");
    ASSERT_EQ(host.interface->mediaRequests.size(), 2u);
    EXPECT_EQ(host.interface->mediaRequests[0], std::make_pair(appOrigin, platform::MediaCaptureType::camera));
    EXPECT_EQ(host.interface->mediaRequests[1],
              std::make_pair(appOrigin, platform::MediaCaptureType::cameraAndMicrophone));
}

// The colour at the middle of what the view shows, as 0-255 channels (r, g, b, a).
std::vector<int> middlePixel(WebKitWebView* view)
{
    GdkTexture* texture = nullptr;
    // The plus turns the lambda into a plain function pointer, as the C interface needs. Such a
    // lambda can capture nothing, so the address of the local texture travels as the user data.
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            *static_cast<GdkTexture**>(data) =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        },
        &texture);
    EXPECT_TRUE(MainLoop::runUntil([&] { return texture != nullptr; }, patience));
    // A failed snapshot leaves the pointer null until the wait runs out. The empty list returned
    // then equals none of the expected colours.
    if (!texture)
        return {};
    int width = gdk_texture_get_width(texture);
    int height = gdk_texture_get_height(texture);
    // Four bytes for every pixel and no padding between rows, which matches the stride of width *
    // 4 given to the download below.
    std::vector<guchar> pixels(static_cast<std::size_t>(width) * height * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
    // The middle row's start plus half a row, in pixels, times four bytes. In a view of 400 by 300
    // that is (150 * 400 + 200) * 4 = 240800.
    const guchar* middle = &pixels[(static_cast<std::size_t>(height / 2) * width + width / 2) * 4];
    // Cairo's ARGB32 in memory: blue, green, red, alpha.
    return {middle[2], middle[1], middle[0], middle[3]};
}

TEST_F(WebViewNavigationEndToEnd, TheBackgroundColourShowsUnderAPageWithoutOneUnlessTheViewIsNotOpaque)
{
    PageHost host;
    host.loadReadyPage("/index.html");
    struct Case {
        std::string name;
        bool opaque;
        std::optional<platform::Color> view;
        std::optional<platform::Color> scrollView;
        std::vector<int> expected;
    };
    // The cases fix the precedence: the view's colour wins over the scroll view's, which shows
    // only when the view has none, and a view that is not opaque shows neither, even with a colour
    // set.
    const std::vector<Case> cases = {
        {"engine's own", true, std::nullopt, std::nullopt, {255, 255, 255, 255}},
        {"view's colour", true, platform::Color{1, 0, 0, 1}, platform::Color{0, 0, 1, 1}, {255, 0, 0, 255}},
        {"scroll view's colour", true, std::nullopt, platform::Color{0, 0, 1, 1}, {0, 0, 255, 255}},
        {"not opaque", false, platform::Color{1, 0, 0, 1}, std::nullopt, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the current settings and changes just the colour, so the others are kept.
        // The same view serves all cases, so each one sets all three values, and an empty colour
        // clears the one before.
        platform::ScrollViewSettings scroll = host.webView->scrollView();
        scroll.backgroundColor = c.scrollView;
        host.webView->setScrollView(scroll);
        host.webView->setBackgroundColor(c.view);
        host.webView->setOpaque(c.opaque);
        EXPECT_EQ(middlePixel(host.native()), c.expected);
    }
}

TEST_F(WebViewNavigationEndToEnd, ThePageSeesTheApplicationNameAfterTheEnginesUserAgentOrTheCustomOne)
{
    platform::WebViewConfiguration configuration;
    // The two spaces are deliberate test data: the name must reach the page exactly as given,
    // without its blanks being merged.
    configuration.applicationNameForUserAgent = "TestApp  Appended";
    PageHost host(configuration);
    // Loads a new page for each reading, /ua1.html, /ua2.html and so on, so that every value comes
    // from a page loaded after the last change.
    auto userAgentOfNextPage = [&, n = 0]() mutable {
        host.loadReadyPage("/ua" + std::to_string(++n) + ".html");
        return host.evaluate("navigator.userAgent");
    };

    std::string named = userAgentOfNextPage();
    // The result is JSON text, so the opening quote comes first; the check below has the closing
    // quote right after the application's name.
    EXPECT_EQ(named.rfind("\"Mozilla/5.0 (", 0), 0u) << named;
    EXPECT_TRUE(named.ends_with(" TestApp  Appended\"")) << named;

    host.webView->setCustomUserAgent("Custom/1.0");
    // The custom text replaces everything, the application's name included; clearing it must bring
    // back the very same text as before.
    EXPECT_EQ(userAgentOfNextPage(), "\"Custom/1.0\"");
    host.webView->setCustomUserAgent(std::nullopt);
    EXPECT_EQ(userAgentOfNextPage(), named);
}

TEST_F(WebViewNavigationEndToEnd, TheConfigurationsMediaAndFullScreenFlagsAreWebKitSettings)
{
    // Both values are tried, so a setting that is never passed on cannot pass by happening to
    // equal WebKit's default. Each round makes its own view, since the flags are given with the
    // configuration.
    for (bool flags : {true, false}) {
        SCOPED_TRACE(flags);
        platform::WebViewConfiguration configuration;
        configuration.allowsInlineMediaPlayback = flags;
        configuration.mediaPlaybackRequiresUserAction = flags;
        configuration.elementFullscreenEnabled = flags;
        PageHost host(configuration);
        WebKitSettings* settings = webkit_web_view_get_settings(host.native());
        EXPECT_EQ(static_cast<bool>(webkit_settings_get_media_playback_allows_inline(settings)), flags);
        EXPECT_EQ(static_cast<bool>(webkit_settings_get_media_playback_requires_user_gesture(settings)), flags);
        EXPECT_EQ(static_cast<bool>(webkit_settings_get_enable_fullscreen(settings)), flags);
    }
}

TEST_F(WebViewNavigationEndToEnd, WithScrollingDisabledTheUserCannotScrollThePageButItsScriptsCan)
{
    PageHost host;
    // The tall block makes the page higher than the window, so there is something to scroll.
    host.loadReadyPage("/index.html", "<div style='height: 5000px'></div>");
    const std::string overflow = "getComputedStyle(document.documentElement).overflow";
    EXPECT_EQ(host.evaluate(overflow), "\"visible\"");

    // Takes the current settings and alters one of them, so the rest stay as they are.
    platform::ScrollViewSettings scroll = host.webView->scrollView();
    scroll.scrollEnabled = false;
    host.webView->setScrollView(scroll);
    EXPECT_EQ(host.evaluate(overflow), "\"hidden\"") << "the live page changes too";
    // Hidden overflow takes scrolling from the user but not from scripts, so the page still moves.
    // The result is a number and therefore has no quotes.
    EXPECT_EQ(host.evaluate("scrollTo(0, 700); window.scrollY"), "700");

    scroll.scrollEnabled = true;
    host.webView->setScrollView(scroll);
    // Switching back on must undo the change in the page that is already loaded, without a new
    // load.
    EXPECT_EQ(host.evaluate(overflow), "\"visible\"");
}

TEST_F(WebViewNavigationEndToEnd, BecomingFirstResponderGivesThePageTheWindowsFocus)
{
    PageHost host;
    host.loadReadyPage("/index.html");
    // Takes the focus from whatever has it, so the check before the call starts from a view
    // without focus and the one after it shows the call's own effect.
    gtk_root_set_focus(gtk_widget_get_root(GTK_WIDGET(host.native())), nullptr);
    EXPECT_FALSE(host.webView->isFirstResponder());
    host.webView->becomeFirstResponder();
    EXPECT_TRUE(host.webView->isFirstResponder());
}

} // namespace
