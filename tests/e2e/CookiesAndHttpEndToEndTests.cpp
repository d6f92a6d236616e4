// Cookies and native HTTP end to end on WebKitGTK, through the real native-bridge.js:
// document.cookie on the local scheme through the prompt channel (Secure cookies
// included), cookies set natively seen by the page and sent by native requests, a
// cookie the page sets itself copied into the shared storage, page fetches to another
// origin made through the relay and keeping their session, and the native "post" with
// each body encoding.

#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Keelson/Plugins/Cookies/KeelsonWKCookieObserver.h"
#include "Keelson/Web/KeelsonRouter.h"
#include "Keelson/Web/WebViewAssetHandler.h"
#include "Platform/App/Backend.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkBridgeHost.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/CookieTesting.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Patience.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace keelson;
using namespace std::chrono_literals;

namespace {

using testing_support::patience;

// Echoes what arrives: /echo-cookie the Cookie header, /echo the content type and
// body, /page.html a page on this origin; /login sets a session cookie with its
// redirect to /echo-cookie.
class LoopbackServer {
public:
    // The page text is copied into the handler that serves it, so a caller may pass a temporary.
    // Tests that never load /page.html pass an empty string.
    explicit LoopbackServer(std::string page)
    {
        // The answer is the Cookie header exactly as it arrived, or an empty body when the request
        // carried none.
        http_.server().Get("/echo-cookie", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("Cookie"), "text/plain");
        });
        // The cookie travels on the redirect itself, so /echo-cookie sees it only if the client
        // stores it before following. Clients follow a 302 after a POST with a GET, the method
        // /echo-cookie is registered for.
        http_.server().Post("/login", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "sid=e2e; Path=/; HttpOnly");
            response.set_redirect("/echo-cookie", 302);
        });
        http_.server().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            // httplib puts multipart parts into request.files and not into the body, so they are
            // appended here as [name=content]. For the other content types the loop adds nothing
            // and the body comes back unchanged.
            std::string body = request.body;
            for (const auto& [name, part] : request.files)
                body += "[" + name + "=" + part.content + "]";
            response.set_content(request.get_header_value("Content-Type") + "|" + body, "text/plain");
        });
        http_.server().Get("/page.html", [page](const httplib::Request&, httplib::Response& response) {
            response.set_content(page, "text/html");
        });
        // WebKit keeps connections alive; stop() would wait them out.
        http_.server().set_keep_alive_max_count(1);
        // The routes and the keep-alive limit are set before the server takes its first request.
        http_.start();
    }
    // Has no trailing slash: callers append "/echo", "/page.html" or "/" themselves.
    std::string origin() const { return http_.origin(); }

private:
    testing_support::LoopbackHttpServer http_;
};

// Counts the relay requests the page's fetches became.
class CountingScheme final : public platform::SchemeHandler {
public:
    explicit CountingScheme(std::shared_ptr<platform::SchemeHandler> inner) : inner_(std::move(inner)) {}
    // The request is counted when it starts, whatever its outcome, and then handed on like all
    // others, so counting does not change what the page receives.
    void startTask(const std::shared_ptr<platform::SchemeTask>& task) override
    {
        if (task->request().url.find("/_keelson_http_interceptor_") != std::string::npos)
            ++relayed;
        inner_->startTask(task);
    }
    void stopTask(const std::shared_ptr<platform::SchemeTask>& task) override { inner_->stopTask(task); }
    // Tests read this after the page has reported, by which time the fetches it awaited have been
    // counted.
    int relayed = 0;

private:
    std::shared_ptr<platform::SchemeHandler> inner_;
};

// A page that runs the body of an async function and reports what it hands to
// report(), or what it throws.
std::string reportingPage(const std::string& body)
{
    // The body is pasted in as source, so it may use await but must not contain a closing script
    // tag. Because a thrown error is reported too, a failing page ends the wait at once with its
    // message instead of running into the time limit.
    return R"html(<!doctype html><script>
const report = value => window.webkit.messageHandlers.report.postMessage(value);
(async () => {
  try {
)html" + body +
        R"html(
  } catch (e) { report({error: String(e) + ' ' + (e && e.stack)}); }
})();
</script>)html";
}

// The app package with the real bridge script and this page as its index.html, the
// asset handler serving it, and the bridge over a shown web view.
class CookiesAndHttp : public testing::Test {
protected:
    // Runs once, ahead of the first test. SetUp already asks Backend::current() for the cookie
    // store, so the backend has to be installed by then.
    static void SetUpTestSuite()
    {
        testing_support::installGtkTestBackend("com.tidewell.test.e2e.cookies");
        keelson::registerClasses();
    }

    void SetUp() override
    {
        // Each test begins with an empty shared storage, which is what lets the tests check exact
        // cookie counts. It has to be replaced before treatAsSecure, which is called on the new
        // instance.
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        // The bridge view controller does these when it builds the web view.
        platform::CookieStorage::shared().treatAsSecure(*platform::Url::parse("keelson://localhost"));
        // The engine's store outlives a single test, so TearDown takes this same observer off
        // again. Otherwise observers of finished tests would stay registered on it.
        platform::Backend::current().defaultWebCookieStore()->addObserver(observer);
    }
    void TearDown() override { platform::Backend::current().defaultWebCookieStore()->removeObserver(observer); }

    // Call this once before load(), which uses the host created here. The configuration text
    // decides which plugins are enabled.
    void start(const std::string& configJson, const std::string& indexPage)
    {
        testing_support::copyBridgeScript(package, NATIVE_BRIDGE_SCRIPT);
        package.write("public/index.html", indexPage);
        auto configuration = package.configuration(configJson);
        handler->setAssetPath(package.path("public"));
        platform::WebViewConfiguration webConfiguration;
        // The web view gets the counting wrapper while the bridge below gets the handler inside
        // it. Page requests therefore pass the counter and still end in the handler the bridge
        // knows.
        webConfiguration.schemeHandlers["keelson"] = scheme;
        host.emplace(webConfiguration,
                     KeelsonBridge::Setup{configuration, {}, {}, handler, {}, true, package.appPackage()});
    }

    // The checks here are EXPECTs because a gtest ASSERT cannot be used in a function that returns
    // a value.
    JSObject load(const std::string& url)
    {
        host->screen->webView->loadUrl(url);
        // The report is delivered by the main loop, so the loop has to run while waiting. It stops
        // at the first report, or when patience runs out.
        EXPECT_TRUE(platform::MainLoop::runUntil([&] { return !host->messages->reports.empty(); }, patience))
            << "the page never reported";
        auto report = parseJSON(host->messages->reports.empty() ? "null" : host->messages->reports.front());
        const auto* object = report ? report->as<JSObject>() : nullptr;
        EXPECT_TRUE(object) << host->messages->reports.front();
        // A copy is returned because the parsed report dies with this function. A report that is
        // JSON but no object becomes an empty object, in which text() finds every key absent.
        return object ? *object : JSObject();
    }

    // The report of the local start page, which must not have thrown.
    JSObject startPageReport()
    {
        auto report = load("keelson://localhost/index.html");
        // A page that threw has an "error" string, which this comparison prints. A page that did
        // not throw has no such key, and text() then answers "(error absent)".
        EXPECT_EQ(text(report, "error"), "(error absent)");
        return report;
    }

    // A missing key and a value that is not a string give the same marker, for example "(relayed
    // absent)", so a failed comparison names the key.
    static std::string text(const JSObject& object, std::string_view key)
    {
        const auto* value = object.find(key);
        return value && value->as<std::string>() ? *value->as<std::string>() : "(" + std::string(key) + " absent)";
    }

    testing_support::InstancePackage package;
    std::shared_ptr<WebViewAssetHandler> handler =
        std::make_shared<WebViewAssetHandler>(std::make_unique<KeelsonRouter>());
    // Built from handler, so it must stay declared after it.
    std::shared_ptr<CountingScheme> scheme = std::make_shared<CountingScheme>(handler);
    std::shared_ptr<KeelsonWKCookieObserver> observer = std::make_shared<KeelsonWKCookieObserver>();
    // Empty until start(), since the web view needs the test's own configuration and page.
    // Declared last, it is destroyed first, while the package and handlers it was given still
    // exist.
    std::optional<testing_support::GtkBridgeHost> host;
};

// With these settings document.cookie and fetches to other origins go through native code. The
// last test passes "{}" instead to get the engine's own document.cookie.
const char* bothPluginsEnabled =
    R"({"plugins": {"KeelsonCookies": {"enabled": true}, "KeelsonHttp": {"enabled": true}}})";

TEST_F(CookiesAndHttp, OnTheLocalSchemeDocumentCookieAndOutsideFetchesGoThroughNativeCode)
{
    LoopbackServer server("");
    start(bothPluginsEnabled,
          reportingPage(R"js(
    document.cookie = 'level=3; path=/';
    const afterScript = document.cookie;
    await Keelson.Plugins.KeelsonCookies.setCookie({key: 'native', value: 'v 1'});
    const afterNative = document.cookie;
    const relayed = await (await fetch(')js" +
                        server.origin() +
                        R"js(/echo', {method: 'POST',
        headers: {'Content-Type': 'text/plain'}, body: 'through the relay'})).text();
    report({afterScript, afterNative, relayed});)js"));

    auto report = startPageReport();
    EXPECT_EQ(text(report, "afterScript"), "level=3");
    // The space in 'v 1' comes back percent-encoded as v%201, and the cookie set natively follows
    // the one set by script.
    EXPECT_EQ(text(report, "afterNative"), "level=3; native=v%201");
    EXPECT_EQ(text(report, "relayed"), "text/plain|through the relay");
    // Only the fetch to the loopback server counts. Loading the page itself also passes the
    // wrapper, but its address lacks the relay's path.
    EXPECT_EQ(scheme->relayed, 1);
    auto stored = platform::CookieStorage::shared().cookies(*platform::Url::parse("keelson://localhost/"));
    EXPECT_EQ(stored.size(), 2u);
}

TEST_F(CookiesAndHttp, ASecureCookieThePageSetsOnTheLocalSchemeReadsBackAndIsShared)
{
    start(bothPluginsEnabled, reportingPage(R"js(
    document.cookie = 'a=1; Secure; SameSite=None';
    report({seen: document.cookie, secureContext: window.isSecureContext});)js"));

    auto report = startPageReport();
    EXPECT_EQ(text(report, "seen"), "a=1");
    // The value is a boolean, which text() would call absent, so it is looked up directly.
    const auto* secureContext = report.find("secureContext");
    EXPECT_TRUE(secureContext && *secureContext == JSValue(true)) << "the local scheme is a secure context";
    auto stored = platform::CookieStorage::shared().cookies(*platform::Url::parse("keelson://localhost/"));
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].name == "a" && stored[0].secure) << "stored: " << testing::PrintToString(stored[0]);
}

TEST_F(CookiesAndHttp, ThePagesFetchesThroughTheRelayKeepTheSessionALoginRedirectSet)
{
    LoopbackServer server("");
    start(bothPluginsEnabled, reportingPage("const origin = '" + server.origin() + R"js(';
    const afterLogin = await (await fetch(origin + '/login', {method: 'POST'})).text();
    const nextRequest = await (await fetch(origin + '/echo-cookie')).text();
    report({afterLogin, nextRequest});)js"));

    auto report = startPageReport();
    // This is the body of /echo-cookie reached through the redirect, so the cookie was already
    // stored and sent while the login was still being followed.
    EXPECT_EQ(text(report, "afterLogin"), "sid=e2e");
    EXPECT_EQ(text(report, "nextRequest"), "sid=e2e");
    // One relay request for the login and one for the second fetch. The redirect is followed
    // behind the relay and adds no third.
    EXPECT_EQ(scheme->relayed, 2);
    // The session cookie belongs to the server's origin, not to the local scheme, and must keep
    // its HttpOnly mark.
    auto stored = platform::CookieStorage::shared().cookies(*platform::Url::parse(server.origin() + "/"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].value == "e2e" && stored[0].httpOnly) << "stored: " << testing::PrintToString(stored[0]);
}

TEST_F(CookiesAndHttp, NativeHttpSendsCookiesSetNativelyAndPostsEveryBodyEncoding)
{
    LoopbackServer server("");
    start(bothPluginsEnabled, reportingPage("const origin = '" + server.origin() + R"js(';
    const http = Keelson.Plugins.KeelsonHttp;
    const post = options => http.post(Object.assign({url: origin + '/echo'}, options)).then(answer => answer.data);
    await Keelson.Plugins.KeelsonCookies.setCookie({url: origin, key: 'jar', value: '1'});
    const sentCookie = (await http.get({url: origin + '/echo-cookie'})).data;
    const bodies = {
      json: await post({headers: {'Content-Type': 'application/json'}, data: {a: 1}}),
      text: await post({headers: {'Content-Type': 'text/plain'}, data: 'plain words'}),
      form: await post({headers: {'Content-Type': 'application/x-www-form-urlencoded'}, data: {a: '1 2'}}),
      multipart: await post({headers: {'Content-Type': 'multipart/form-data'}, dataType: 'formData',
                             data: [{type: 'string', key: 'k', value: 'v'}]}),
      file: await post({headers: {'Content-Type': 'application/octet-stream'}, dataType: 'file', data: btoa('bytes')}),
    };
    report({sentCookie, bodies});)js"));

    auto report = startPageReport();
    EXPECT_EQ(text(report, "sentCookie"), "jar=1");
    const auto* bodies = report.find("bodies") ? report.find("bodies")->as<JSObject>() : nullptr;
    ASSERT_TRUE(bodies);
    EXPECT_EQ(text(*bodies, "json"), R"(application/json|{"a":1})");
    EXPECT_EQ(text(*bodies, "text"), "text/plain|plain words");
    EXPECT_EQ(text(*bodies, "form"), "application/x-www-form-urlencoded|a=1+2");
    // The boundary differs between requests, so only the 30 characters up to and including
    // "boundary=" are compared.
    EXPECT_EQ(text(*bodies, "multipart").substr(0, 30), "multipart/form-data; boundary=");
    // The part follows the bar directly because the raw body is empty once httplib has split it
    // into parts.
    EXPECT_NE(text(*bodies, "multipart").find("|[k=v]"), std::string::npos) << text(*bodies, "multipart");
    // The page passes the file as base64 from btoa, and the server must receive the decoded bytes.
    EXPECT_EQ(text(*bodies, "file"), "application/octet-stream|bytes");
}

// Cookies move between the engine's store and the shared storage with a delay, so the page polls
// in both directions. Each loop makes at most 200 tries with 50 ms pauses, about 10 seconds plus
// the calls themselves, then goes on with its last value so that a failure shows it.
TEST_F(CookiesAndHttp, ACookieAPageSetsItselfReachesTheSharedStorageAndNativeHttpSendsIt)
{
    // Without the cookies plugin switched on, document.cookie is the engine's own.
    LoopbackServer server(reportingPage(R"js(
    const pause = () => new Promise(resolve => setTimeout(resolve, 50));
    document.cookie = 'fromPage=1; max-age=3600; path=/';
    let sent = '';
    for (let tries = 0; tries < 200 && !sent.includes('fromPage=1'); ++tries, await pause())
      sent = (await Keelson.Plugins.KeelsonHttp.get({url: location.origin + '/echo-cookie'})).data;
    await Keelson.Plugins.KeelsonCookies.setCookie({url: location.origin, key: 'native', value: '2'});
    let seen = document.cookie;
    for (let tries = 0; tries < 200 && !seen.includes('native=2'); ++tries, await pause())
      seen = document.cookie;
    report({sent, seen});)js"));
    // The local start page stays blank because the page under test comes from the loopback server,
    // where location.origin is an http origin.
    start("{}", "<!doctype html>");

    auto report = load(server.origin() + "/page.html");
    EXPECT_EQ(text(report, "error"), "(error absent)");
    // (The engine's store may still hold cookies of the tests before.)
    EXPECT_NE(text(report, "sent").find("fromPage=1"), std::string::npos) << text(report, "sent");
    EXPECT_NE(text(report, "seen").find("native=2"), std::string::npos) << text(report, "seen");
    EXPECT_NE(text(report, "seen").find("fromPage=1"), std::string::npos) << text(report, "seen");
}

} // namespace
