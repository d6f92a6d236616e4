// The web views' cookie store on WebKitGTK end to end: pages served over HTTP from
// 127.0.0.1 (document.cookie reads and writes nothing on the app's own scheme)
// see the cookies set through the store, the cookies they or their answers set
// reach the store's observers and its list, and cookies with an expiry stay in
// WebKit's data folder for the next web context.

#include "Platform/App/Backend.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Gtk/GtkWebContext.h"
#include "Platform/Gtk/GtkWebCookieStore.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/CookieTesting.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Patience.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>

using namespace std::chrono_literals;
using platform::Cookie;
using platform::MainLoop;
using platform::WebCookieStore;
using testing_support::CountingObserver;

namespace {

using testing_support::patience;

// Every page tells the test it has loaded through the "loaded" message handler.
const std::string pageHtml =
    "<!doctype html><script>window.webkit.messageHandlers.loaded.postMessage(location.pathname);</script>";

// Serves the pages the tests load and remembers, for each path, the Cookie field that came with
// its latest request. The handlers run on the server's threads while the test asks from its own,
// so record() and cookieFieldOf() both take mutex_.
class PageServer {
public:
    PageServer()
    {
        http_.server().Get("/page", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content(pageHtml, "text/html");
        });
        // This page posts no "loaded" message of its own; the one PageHost::load() waits for comes
        // from /login inside the frame, so by then the frame's answer and its Set-Cookie have
        // arrived.
        http_.server().Get("/framing", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            // The frame's host is another site than the page's.
            response.set_content("<!doctype html><iframe src='http://localhost:" + std::to_string(http_.port()) +
                                     "/login'></iframe>",
                                 "text/html");
        });
        http_.server().Get("/login", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.headers.emplace("Set-Cookie", "serverOnly=s1; Path=/; HttpOnly");
            response.set_content(pageHtml, "text/html");
        });
        // WebKit keeps its connections open; stop() would wait out their keep-alive.
        http_.server().set_post_routing_handler(
            [](const httplib::Request&, httplib::Response& response) { response.set_header("Connection", "close"); });
        // Started after the routes and the post-routing handler are in place, so no request is
        // answered without them.
        http_.start();
    }

    std::string url(const std::string& path) const { return http_.url(path); }

    // The "Cookie" field of the last request for the path.
    std::string cookieFieldOf(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        // operator[] makes an empty entry for a path nobody requested, so an empty text stands
        // both for that and for a request without cookies.
        return cookieFields_[path];
    }

private:
    void record(const httplib::Request& request)
    {
        std::lock_guard lock(mutex_);
        cookieFields_[request.path] = request.get_header_value("Cookie");
    }

    std::mutex mutex_;
    std::map<std::string, std::string> cookieFields_;
    // Declared last and so destroyed first, while the mutex and the map its handlers use still
    // exist.
    testing_support::LoopbackHttpServer http_;
};

// Counts messages without looking at their text, so a page in a frame counts like the main page.
class LoadedPages final : public platform::ScriptMessageHandler {
public:
    void didReceiveScriptMessage(const platform::ScriptMessage&) override { ++count; }
    int count = 0;
};

Cookie cookie(std::string name, std::string value, std::string domain = "127.0.0.1")
{
    return testing_support::cookie(std::move(name), std::move(value), std::move(domain));
}

// Only adds the quotes that evaluate() returns around a text; it escapes nothing, so it suits
// texts without quotes or backslashes.
std::string jsonText(const std::string& text) { return "\"" + text + "\""; }

// The store answers through a completion, so the helper runs the main loop until it comes or
// patience is used up. Going on at once would let the next step race the change.
void setAndWait(WebCookieStore& store, const Cookie& cookie)
{
    bool done = false;
    store.setCookie(cookie, [&] { done = true; });
    EXPECT_TRUE(MainLoop::runUntil([&] { return done; }, patience)) << "no completion for setting " << cookie.name;
}

void deleteAndWait(WebCookieStore& store, const Cookie& cookie)
{
    bool done = false;
    store.deleteCookie(cookie, [&] { done = true; });
    EXPECT_TRUE(MainLoop::runUntil([&] { return done; }, patience)) << "no completion for deleting " << cookie.name;
}

std::vector<Cookie> allCookiesOf(WebCookieStore& store)
{
    std::optional<std::vector<Cookie>> answer;
    store.getAllCookies([&](std::vector<Cookie> cookies) { answer = std::move(cookies); });
    EXPECT_TRUE(MainLoop::runUntil([&] { return answer.has_value(); }, patience)) << "no list of the cookies";
    return answer.value_or(std::vector<Cookie>{});
}

// Compares names only and gives the first match, whatever its domain or path. The pointer leads
// into the caller's vector, which must stay alive and unchanged while it is used.
const Cookie* findCookie(const std::vector<Cookie>& cookies, const std::string& name)
{
    auto found = std::find_if(cookies.begin(), cookies.end(), [&](const Cookie& each) { return each.name == name; });
    return found == cookies.end() ? nullptr : &*found;
}

// One web view of the installed backend, shown in a window.
class PageHost {
public:
    PageHost()
    {
        platform::WebViewConfiguration configuration;
        configuration.userContentController->addScriptMessageHandler("loaded", loaded);
        webView = platform::Backend::current().createWebView(configuration);
        window = testing_support::showInWindow(webView);
        // The views of the process share the store: no cookie of an earlier test stays.
        for (const auto& left : allCookiesOf(store()))
            deleteAndWait(store(), left);
    }

    void load(const std::string& url)
    {
        // Taken before the load starts, so messages counted for earlier pages do not end the wait.
        // The wait ends when a page's script has run, which can be before the load as a whole is
        // finished.
        int before = loaded->count;
        webView->loadUrl(url);
        EXPECT_TRUE(MainLoop::runUntil([&] { return loaded->count > before; }, patience)) << url << " never loaded";
    }

    // The JSON text of the script's result.
    std::string evaluate(const std::string& script)
    {
        std::optional<platform::ScriptResult> result;
        webView->evaluateJavaScript(script, [&](const platform::ScriptResult& answer) { result = answer; });
        EXPECT_TRUE(MainLoop::runUntil([&] { return result.has_value(); }, patience)) << script;
        // A wait that ran out and a script that failed both end here. The text has no quotes
        // around it, so it cannot match what jsonText() builds.
        if (!result || !*result)
            return "<no result>";
        return **result;
    }

    WebCookieStore& store() { return *webView->cookieStore(); }

    std::shared_ptr<LoadedPages> loaded = std::make_shared<LoadedPages>();
    std::shared_ptr<platform::WebView> webView;
    std::shared_ptr<platform::Window> window;
};

class WebCookieStoreEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dataFolder = new testing_support::TemporaryDirectory;
        platform::gtk::BackendOptions options;
        options.applicationId = "com.tidewell.test.e2e.cookies";
        options.nonUnique = true;
        options.webDataDirectory = dataFolder->path() / "WebKit";
        platform::Backend::install(platform::gtk::createBackend(options));
    }

    // Lives as long as the backend's web context, which is never torn down here.
    static testing_support::TemporaryDirectory* dataFolder;
    PageServer server;
};

testing_support::TemporaryDirectory* WebCookieStoreEndToEnd::dataFolder = nullptr;

// Of the four cookies, "native" shows in both places, "hidden" only in the request, and the other
// two in neither: "deeper" is for /elsewhere, not /page, and "foreign" is for another host.
TEST_F(WebCookieStoreEndToEnd, CookiesSetThroughTheStoreReachThePageAndItsRequests)
{
    PageHost host;
    ASSERT_TRUE(host.webView->cookieStore());
    Cookie hidden = cookie("hidden", "h1");
    hidden.httpOnly = true;
    Cookie deeper = cookie("deeper", "d1");
    deeper.path = "/elsewhere";
    setAndWait(host.store(), cookie("native", "n1"));
    setAndWait(host.store(), hidden);
    setAndWait(host.store(), deeper);
    setAndWait(host.store(), cookie("foreign", "f1", "example.com"));

    host.load(server.url("/page"));

    EXPECT_EQ(host.evaluate("document.cookie"), jsonText("native=n1"));
    EXPECT_EQ(server.cookieFieldOf("/page"), "native=n1; hidden=h1") << "HTTP-only cookies go with the requests";
}

TEST_F(WebCookieStoreEndToEnd, CookiesThePageAndItsAnswersSetReachTheObserversAndTheList)
{
    PageHost host;
    auto observer = std::make_shared<CountingObserver>();
    host.store().addObserver(observer);

    host.load(server.url("/login"));
    ASSERT_TRUE(MainLoop::runUntil([&] { return observer->changes > 0; }, patience))
        << "the answer's Set-Cookie changed nothing the observers heard of";
    // The next wait needs a count above this one, so the change already heard of cannot satisfy it
    // a second time.
    int afterLogin = observer->changes;
    host.evaluate("document.cookie = 'fromPage=p1; path=/'");
    ASSERT_TRUE(MainLoop::runUntil([&] { return observer->changes > afterLogin; }, patience))
        << "the page's write changed nothing the observers heard of";

    auto all = allCookiesOf(host.store());
    const Cookie* fromPage = findCookie(all, "fromPage");
    ASSERT_TRUE(fromPage);
    EXPECT_EQ(fromPage->value, "p1");
    EXPECT_EQ(fromPage->domain, "127.0.0.1");
    EXPECT_EQ(fromPage->path, "/");
    EXPECT_FALSE(fromPage->expires);
    EXPECT_FALSE(fromPage->httpOnly);
    const Cookie* serverOnly = findCookie(all, "serverOnly");
    ASSERT_TRUE(serverOnly);
    EXPECT_EQ(serverOnly->value, "s1");
    EXPECT_TRUE(serverOnly->httpOnly);
    EXPECT_EQ(host.evaluate("document.cookie"), jsonText("fromPage=p1"));
}

TEST_F(WebCookieStoreEndToEnd, EveryCookieIsAcceptedEvenFromAnotherSitesFrame)
{
    PageHost host;
    host.load(server.url("/framing")); // the frame's page reports its load
    auto all = allCookiesOf(host.store());
    const Cookie* fromFrame = findCookie(all, "serverOnly");
    ASSERT_TRUE(fromFrame) << "the third-party answer's cookie was refused";
    EXPECT_EQ(fromFrame->domain, "localhost");
}

TEST_F(WebCookieStoreEndToEnd, DeletingACookieTakesItFromThePageWhateverValueItWasGiven)
{
    PageHost host;
    setAndWait(host.store(), cookie("kept", "k1"));
    setAndWait(host.store(), cookie("dropped", "d1"));
    host.load(server.url("/page"));
    host.evaluate("document.cookie = 'dropped=changed by the page; path=/'");
    // The page's write reaches the store a moment later, from the web process.
    ASSERT_TRUE(platform::MainLoop::runUntil(
        [&] {
            // Every try asks for a fresh list, which runs the main loop inside the outer wait; the
            // found pointer is used only while this list lives.
            auto all = allCookiesOf(host.store());
            const Cookie* changed = findCookie(all, "dropped");
            return changed && changed->value == "changed by the page";
        },
        patience));

    // The value given here is still d1 while the store holds the page's text, so the deletion has
    // to work without the values being equal.
    deleteAndWait(host.store(), cookie("dropped", "d1"));
    // Deleting a cookie that is not there must complete as well, or the helper reports a failure.
    deleteAndWait(host.store(), cookie("never-set", ""));

    EXPECT_EQ(host.evaluate("document.cookie"), jsonText("kept=k1"));
    auto all = allCookiesOf(host.store());
    EXPECT_TRUE(findCookie(all, "kept"));
    EXPECT_FALSE(findCookie(all, "dropped"));
}

TEST_F(WebCookieStoreEndToEnd, CookiesWithAnExpiryOutliveTheirWebContext)
{
    testing_support::TemporaryDirectory folder;
    Cookie lasting = cookie("lasting", "l1", ".example.com");
    lasting.path = "/app";
    // One day ahead (24 * 3600 = 86400 seconds), so the cookie cannot run out while the test is
    // under way.
    lasting.expires = testing_support::secondsFromNow(24 * 3600);
    lasting.secure = true;
    {
        // The block destroys this context before the second one opens the same folder, so the
        // second has to learn of the cookies from disk.
        platform::gtk::GtkWebContext first(folder.path());
        setAndWait(*first.cookieStore(), lasting);
        setAndWait(*first.cookieStore(), cookie("session", "s1", "example.com"));
        // Both cookies are there while the first context lives, so finding a single one later
        // means the session cookie was dropped, not that it was never stored.
        ASSERT_EQ(allCookiesOf(*first.cookieStore()).size(), 2u);
    }
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "data" / "cookies.sqlite"));

    platform::gtk::GtkWebContext second(folder.path());
    auto all = allCookiesOf(*second.cookieStore());
    ASSERT_EQ(all.size(), 1u) << "only the cookie with an expiry is kept";
    // Compares the whole cookie, so what the comparison covers must come back from disk unchanged,
    // not just the name and value.
    EXPECT_EQ(all[0], lasting);
}

} // namespace
