// The local scheme's asset handler end to end: a real WebKitGTK page served by
// WebViewAssetHandler from a bundle folder on disk loads its scripts and styles,
// falls back to index.html on app routes, fetches byte ranges, the app's device
// files and missing files (and no other file), sees the cross-origin headers, loads
// JSON modules, WebAssembly and Ogg sounds under their types, plays media through
// the bridge script's blob form (the engine alone cannot play media from the
// scheme; these pages have no bridge to offer the streaming media origin), and has
// requests under the relay marker made by the network.

#include "Keelson/Bridge/BridgeScripts.h"
#include "Keelson/Bridge/UTF8File.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Web/KELFileManager.h"
#include "Keelson/Web/KeelsonRouter.h"
#include "Keelson/Web/WebViewAssetHandler.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Store/FileContents.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/FileWriting.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Patience.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaveFile.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using keelson::JSArray;
using keelson::JSObject;
using keelson::JSValue;

namespace {

using testing_support::patience;

// Pages are loaded from this origin, and its length is what RecordingScheme cuts off a request's
// URL. It has no closing slash, so paths appended to it must begin with one.
const std::string localOrigin = "keelson://app";

// Defined before any page script runs. describeFetch settles with what the page sees
// of one fetch: status and headers, the body as text or as byte values, or the
// rejection.
const std::string pageHelpers = R"js(
window.report = function (body) { window.webkit.messageHandlers.report.postMessage(body); };
window.describeFetch = function (url, init, bodyAs) {
  return fetch(url, init).then(function (response) {
    const read = bodyAs === 'bytes'
      ? response.arrayBuffer().then(function (buffer) { return Array.from(new Uint8Array(buffer)); })
      : response.text();
    return read.then(function (body) {
      const headers = {};
      for (const name of ['Content-Type', 'Cache-Control', 'Accept-Ranges', 'Content-Range', 'Content-Length',
                          'Access-Control-Allow-Origin', 'Access-Control-Allow-Methods']) {
        headers[name] = response.headers.get(name);
      }
      return {status: response.status, headerCount: Array.from(response.headers.keys()).length, headers: headers,
              body: body};
    });
  }, function (error) { return {rejected: error.name}; });
};
// Settles at the element's first loadedmetadata or error with what the page then sees.
window.mediaOutcome = function (element) {
  return new Promise(function (resolve) {
    const settle = function (event) {
      element.removeEventListener('loadedmetadata', settle);
      element.removeEventListener('error', settle);
      resolve({event: event.type, errorCode: element.error ? element.error.code : null,
               duration: isFinite(element.duration) ? Math.round(element.duration * 1000) / 1000 : null,
               videoWidth: element.videoWidth === undefined ? null : element.videoWidth});
    };
    element.addEventListener('loadedmetadata', settle);
    element.addEventListener('error', settle);
  });
};
window.reportFetches = function (kind, requests) {
  Promise.all(requests.map(function (request) { return describeFetch(request[0], request[1], request[2]); }))
    .then(function (results) { report({kind: kind, results: results}); });
};
)js";

using testing_support::waveFile;
using testing_support::writeFile;

// What reached the handler, in arrival order.
struct SeenRequest {
    std::string path;
    // Empty when the request had no Range header, which is how the media tests tell a page's plain
    // fetch from the engine's sniffing.
    std::optional<std::string> range;
};

// The real handler, with every request it is given written down first.
class RecordingScheme final : public platform::SchemeHandler {
public:
    explicit RecordingScheme(std::shared_ptr<keelson::WebViewAssetHandler> handler) : handler_(std::move(handler)) {}

    void startTask(const std::shared_ptr<platform::SchemeTask>& task) override
    {
        // The note is taken before the task is passed on, so requests the handler goes on to fail
        // are counted too.
        const auto& request = task->request();
        auto range = request.headers.find("Range");
        seen.push_back({request.url.substr(localOrigin.size()),
                        range == request.headers.end() ? std::nullopt : std::optional(range->second)});
        handler_->startTask(task);
    }
    void stopTask(const std::shared_ptr<platform::SchemeTask>& task) override { handler_->stopTask(task); }

    // Compares the whole path, query included, and keeps the arrival order, so tests can check
    // both how often a file was asked for and with which ranges.
    std::vector<SeenRequest> requestsFor(const std::string& path) const
    {
        std::vector<SeenRequest> found;
        for (const auto& request : seen)
            if (request.path == path)
                found.push_back(request);
        return found;
    }

    std::vector<SeenRequest> seen;

private:
    std::shared_ptr<keelson::WebViewAssetHandler> handler_;
};

// Keeps the JSON of the page's messages in arrival order and leaves it unparsed.
// BundleHost::waitForReport searches the list while it pumps the main loop.
class Reports final : public platform::ScriptMessageHandler {
public:
    void didReceiveScriptMessage(const platform::ScriptMessage& message) override
    {
        bodies.push_back(message.bodyJson);
    }
    std::vector<std::string> bodies;
};

// Used for the text of failed expectations, so a value that cannot be written gets a placeholder
// rather than a failure of its own.
std::string textOf(const JSValue& value) { return keelson::writeJSON(value).value_or("<unwritable>"); }

// Both the pages' reports and the expected values go through here, so they are compared as JSON
// values and spacing or number spelling plays no part. Text that does not parse fails the test but
// still yields a default value, and the test runs on.
JSValue parsed(const std::string& json)
{
    auto result = keelson::parseJSON(json);
    EXPECT_TRUE(result) << json;
    return result.value_or(JSValue());
}

// A bundle folder served on the local scheme by the real handler, in a shown web view
// whose pages report to the test.
class BundleHost {
public:
    // With absent, the page has the engine's own media behaviour; with injected, the bridge script
    // is there before the page's scripts and can take over media sources.
    enum class BridgeScript { absent, injected };

    explicit BundleHost(BridgeScript bridgeScript = BridgeScript::absent)
    {
        handler->setAssetPath(bundle.path());
        platform::WebViewConfiguration configuration;
        // The key is the scheme part of localOrigin. The recorder is registered in place of the
        // handler, so the web view's requests pass through it and are noted.
        configuration.schemeHandlers["keelson"] = scheme;
        configuration.userContentController->addScriptMessageHandler("report", reports);
        configuration.userContentController->addUserScript({pageHelpers});
        if (bridgeScript == BridgeScript::injected) {
            auto bridgeSource = keelson::readUTF8File(NATIVE_BRIDGE_SCRIPT);
            EXPECT_TRUE(bridgeSource) << NATIVE_BRIDGE_SCRIPT;
            // WebKit runs user scripts in the order they were added, so the core script has run by
            // the time the bridge script starts. It is given the same origin as the pages are
            // loaded from.
            configuration.userContentController->addUserScript({keelson::coreScript(false, false, localOrigin)});
            configuration.userContentController->addUserScript({bridgeSource.value_or("")});
        }
        // The configuration is complete by now: scheme, message handler and scripts have to be in
        // place before the first page loads.
        webView = platform::Backend::current().createWebView(configuration);
        window = testing_support::showInWindow(webView);
    }

    // The path must not begin with a slash, because joining an absolute path would replace the
    // bundle folder instead of extending it. So "index.html" is written here but loaded as
    // "/index.html".
    void write(const std::string& relativePath, const std::string& content) const
    {
        writeFile(bundle.path() / relativePath, content);
    }

    // Loads the path and waits for the page to report {kind: 'ready'}.
    void load(const std::string& path)
    {
        webView->loadUrl(localOrigin + path);
        waitForReport("ready");
    }

    // Waits until the script itself has been run, not for the promises it started. Fetches begun
    // here answer later through a report, which is why callers follow up with waitForReport.
    void evaluate(const std::string& script)
    {
        bool done = false;
        webView->evaluateJavaScript(script, [&](const platform::ScriptResult& result) {
            EXPECT_TRUE(result) << script << ": " << result.error().message;
            done = true;
        });
        EXPECT_TRUE(platform::MainLoop::runUntil([&] { return done; }, patience)) << script;
    }

    // The first report of that kind; null when none came.
    JSValue waitForReport(const std::string& kind)
    {
        // The search starts at the oldest report each time the loop turns, and nothing is removed.
        // A second wait for the same kind therefore returns the same report at once, and a test
        // that repeats a kind must clear the list first.
        std::optional<JSValue> found;
        platform::MainLoop::runUntil(
            [&] {
                for (const auto& body : reports->bodies) {
                    auto value = parsed(body);
                    const auto* object = value.as<JSObject>();
                    const auto* reportedKind = object ? object->find("kind") : nullptr;
                    // Messages that are not objects, or have no kind, are passed over instead of
                    // failing the wait.
                    if (reportedKind && *reportedKind == JSValue(kind)) {
                        found = value;
                        return true;
                    }
                }
                return false;
            },
            patience);
        EXPECT_TRUE(found) << "the page never reported " << kind;
        // After a timeout the failure is already recorded. The default value returned is no
        // object, so member and resultsOf answer with their fallbacks and the test ends on failed
        // comparisons, not a crash.
        return found.value_or(JSValue());
    }

    // Declared first and so destroyed last: the folder is still there while the window, web view
    // and handler are released.
    testing_support::TemporaryDirectory bundle;
    // Must stay above the recorder, whose initialiser uses it. Tests also reach it directly, to
    // change the server URL between fetches.
    std::shared_ptr<keelson::WebViewAssetHandler> handler =
        std::make_shared<keelson::WebViewAssetHandler>(std::make_unique<keelson::KeelsonRouter>());
    std::shared_ptr<RecordingScheme> scheme = std::make_shared<RecordingScheme>(handler);
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
    std::shared_ptr<platform::WebView> webView;
    std::shared_ptr<platform::Window> window;
};

// Looks up one key without failing. A missing key, or a value that is no object, gives the string
// "<absent>", which differs from a JSON null the page really reported. Otherwise the reference
// points into the value passed in, which must outlive its use.
const JSValue& member(const JSValue& value, std::string_view key)
{
    static const JSValue absent("<absent>");
    const auto* object = value.as<JSObject>();
    const auto* found = object ? object->find(key) : nullptr;
    return found ? *found : absent;
}

// The list that reportFetches sends, in the order of the requests. A report without such a list
// gives an empty one, so callers check the size before they index.
const JSArray& resultsOf(const JSValue& report)
{
    static const JSArray none;
    const auto* results = member(report, "results").as<JSArray>();
    return results ? *results : none;
}

class AssetHandlerEndToEnd : public testing::Test {
protected:
    // The backend belongs to the process, so it is installed once for the suite, while cookies and
    // the data container are reset around each test.
    static void SetUpTestSuite() { testing_support::installGtkTestBackend("com.tidewell.test.e2e.assets"); }
    // The relay keeps its cookies there.
    void SetUp() override { platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>()); }
    // One test points the container at a temporary folder of its own. Clearing it keeps that
    // deleted folder from reaching the next test.
    void TearDown() override { platform::DataContainer::configure(std::nullopt); }
};

// The report waits for the load event, by which time the stylesheet has been applied and the
// script has run. The addresses start at the root because the same page is served for deeper
// routes: on /game/level/3 a relative "styles/game.css" would be looked for under /game/level/.
const char* gamePage = R"html(<!doctype html><html><head>
<link rel="stylesheet" href="/styles/game.css">
<script src="/scripts/game.js"></script>
</head><body><div id="board">board</div><script>
window.addEventListener('load', function () {
  const board = getComputedStyle(document.getElementById('board'));
  report({kind: 'ready', page: 'index', path: location.pathname, scriptRan: window.gameScriptRan === true,
          colour: board.color, width: board.width});
});
</script></body></html>)html";

TEST_F(AssetHandlerEndToEnd, IndexAndAppRoutesLoadTheirScriptsAndStylesFromTheBundle)
{
    // The three paths are the file by its name, the root, and a route for which the bundle has no
    // file. All must give the same page.
    for (const std::string path : {"/index.html", "/", "/game/level/3"}) {
        SCOPED_TRACE(path);
        // A new host for each path starts with an empty record, which the request counts at the
        // end rely on.
        BundleHost host;
        host.write("index.html", gamePage);
        host.write("styles/game.css", "#board { color: rgb(1, 2, 3); width: 123px; }");
        host.write("scripts/game.js", "window.gameScriptRan = true;");

        host.load(path);

        // The page still sees the path it was loaded under: falling back to index.html changes the
        // content, not location.pathname.
        auto expected = parsed(R"({"kind":"ready","page":"index","path":")" + path +
                               R"json(","scriptRan":true,"colour":"rgb(1, 2, 3)","width":"123px"})json");
        EXPECT_EQ(host.waitForReport("ready"), expected) << textOf(host.waitForReport("ready"));
        EXPECT_EQ(host.scheme->requestsFor("/styles/game.css").size(), 1u);
        EXPECT_EQ(host.scheme->requestsFor("/scripts/game.js").size(), 1u);
    }
}

TEST_F(AssetHandlerEndToEnd, FetchesGetByteRangesTheAppsDeviceFilesAndFailuresForMissingAndOtherFiles)
{
    BundleHost host;
    host.write("index.html", "<!doctype html><script>report({kind: 'ready'});</script>");
    std::string hundredBytes;
    // Each byte's value is its own offset, so a body shows directly which part of the file was
    // sent: bytes 10-19 must read 10 to 19.
    for (int i = 0; i < 100; ++i)
        hundredBytes.push_back(static_cast<char>(i));
    host.write("data/hundred.bin", hundredBytes);
    testing_support::TemporaryDirectory deviceFolder; // the app's data container
    platform::DataContainer::configure(deviceFolder.path());
    writeFile(deviceFolder.path() / "saves" / "slot1.txt", R"({"level":7})");
    // Turns a file in the container into an address under the local origin, which the page can
    // fetch like a bundle file.
    auto deviceUrl = keelson::KELFileManager::getPortablePath(
        localOrigin, platform::Url::fileUrl(deviceFolder.path() / "saves" / "slot1.txt"));
    ASSERT_TRUE(deviceUrl);
    auto missingDeviceUrl = keelson::KELFileManager::getPortablePath(
        localOrigin, platform::Url::fileUrl(deviceFolder.path() / "saves" / "slot2.txt"));
    host.load("/index.html");

    // Each entry is the address, the fetch options and how to read the body, and the last two may
    // be left out. Promise.all keeps the order of the requests, whichever finishes first, so the
    // results line up with the expected table below.
    host.evaluate("reportFetches('fetched', ["
                  "  ['/data/hundred.bin', {headers: {Range: 'bytes=10-19'}}, 'bytes'],"
                  "  ['/data/hundred.bin', {headers: {Range: 'bytes=95-'}}, 'bytes'],"
                  "  ['" +
                  *deviceUrl +
                  "'],"
                  "  ['" +
                  *deviceUrl +
                  "', {headers: {Range: 'bytes=1-7'}}],"
                  "  ['/scripts/missing.js'],"
                  "  ['" +
                  *missingDeviceUrl +
                  "'],"
                  "  ['/_keelson_file_/etc/hostname'],"
                  "])");
    // Copied on purpose: resultsOf returns a reference into the report, and that temporary is gone
    // after this statement.
    auto results = resultsOf(host.waitForReport("fetched"));
    ASSERT_EQ(results.size(), 7u);

    struct Expected {
        const char* what;
        std::string json;
    };
    // The page's headers.get gives null for a header that was not sent. No server URL is set in
    // this test, so neither cross-origin header may appear.
    const std::string noCrossOrigin = R"("Access-Control-Allow-Origin":null,"Access-Control-Allow-Methods":null)";
    // An open range runs to the last byte: "bytes=95-" of 100 bytes gives 95-99 and a length of 5.
    // The device file is the 11 bytes of {"level":7}, whose bytes 1-7 are the word level with both
    // quotes. The header count covers headers the page helper does not list: two for a whole file,
    // five for a range.
    const std::vector<Expected> expected = {
        {"a range of the bundle file",
         R"({"status":206,"headerCount":5,"headers":{"Content-Type":"application/octet-stream",)"
         R"("Cache-Control":"no-cache","Accept-Ranges":"bytes","Content-Range":"bytes 10-19/100","Content-Length":"10",)" +
             noCrossOrigin + R"(},"body":[10,11,12,13,14,15,16,17,18,19]})"},
        {"an open-ended range",
         R"({"status":206,"headerCount":5,"headers":{"Content-Type":"application/octet-stream",)"
         R"("Cache-Control":"no-cache","Accept-Ranges":"bytes","Content-Range":"bytes 95-99/100","Content-Length":"5",)" +
             noCrossOrigin + R"(},"body":[95,96,97,98,99]})"},
        {"a device file outside the bundle",
         R"({"status":200,"headerCount":2,"headers":{"Content-Type":"text/plain","Cache-Control":"no-cache",)"
         R"("Accept-Ranges":null,"Content-Range":null,"Content-Length":null,)" +
             noCrossOrigin + R"(},"body":"{\"level\":7}"})"},
        {"a range of the device file",
         R"({"status":206,"headerCount":5,"headers":{"Content-Type":"text/plain","Cache-Control":"no-cache",)"
         R"("Accept-Ranges":"bytes","Content-Range":"bytes 1-7/11","Content-Length":"7",)" +
             noCrossOrigin + R"(},"body":"\"level\""})"},
        {"a missing bundle file", R"({"rejected":"TypeError"})"},
        {"a missing device file", R"({"rejected":"TypeError"})"},
        {"a file outside the app's data container and package", R"({"rejected":"TypeError"})"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(results[i], parsed(expected[i].json)) << expected[i].what << ": " << textOf(results[i]);

    // Shows that the engine passed the page's Range headers on unchanged, so the ranges were cut
    // by the handler and not by WebKit from a whole answer.
    auto ranged = host.scheme->requestsFor("/data/hundred.bin");
    ASSERT_EQ(ranged.size(), 2u);
    EXPECT_EQ(ranged[0].range, "bytes=10-19");
    EXPECT_EQ(ranged[1].range, "bytes=95-");
}

TEST_F(AssetHandlerEndToEnd, AServerUrlOfAnotherSchemeGivesThePageTheCrossOriginHeaders)
{
    BundleHost host;
    host.write("index.html", "<!doctype html><script>report({kind: 'ready'});</script>");
    host.write("data/level.json", R"({"level":1})");
    host.write("sounds/tone.wav", waveFile(8000, 0.1));
    host.load("/index.html");

    // The two expected values are JSON text, so that "null" can stand for a header the page did
    // not receive.
    struct Case {
        std::optional<std::string> serverUrl;
        std::string allowOrigin; // JSON
        std::string allowMethods;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "null", "null"},
        {"http://127.0.0.1:1", R"("http://127.0.0.1:1")", R"("GET, HEAD, OPTIONS, TRACE")"},
        {"keelson://elsewhere", "null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverUrl.value_or("no server URL"));
        // The three rounds report under the same kind. Without this, the wait below would find the
        // first round's answer and compare it with the next case.
        host.reports->bodies.clear();
        host.handler->setServerUrl(c.serverUrl ? platform::Url::parse(*c.serverUrl) : std::nullopt);
        host.evaluate("reportFetches('fetched', [['/data/level.json'], ['/data/level.json', {headers: {Range: "
                      "'bytes=0-1'}}], ['/sounds/tone.wav', {}, 'bytes']])");
        auto results = resultsOf(host.waitForReport("fetched"));
        ASSERT_EQ(results.size(), 3u);
        // The first two results are the whole JSON file and a range of it, since both kinds of
        // answer must carry the headers. The third, the wave, is checked separately below.
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& headers = member(results[i], "headers");
            EXPECT_EQ(member(headers, "Access-Control-Allow-Origin"), parsed(c.allowOrigin)) << textOf(results[i]);
            EXPECT_EQ(member(headers, "Access-Control-Allow-Methods"), parsed(c.allowMethods)) << textOf(results[i]);
        }
        // A whole media file is a plain answer: the engine makes up its status and
        // headers, so none of the handler's own reach the page.
        const auto& wave = results[2];
        EXPECT_EQ(member(wave, "status"), parsed("200")) << textOf(wave);
        EXPECT_EQ(member(wave, "headerCount"), parsed("0")) << textOf(wave);
        const auto* body = member(wave, "body").as<JSArray>();
        // With no headers to compare, the length of the body shows that the whole file arrived. A
        // missing body counts as 0 and fails.
        EXPECT_EQ(body ? body->size() : 0u, waveFile(8000, 0.1).size());
    }
}

// A server on 127.0.0.1 that answers POST /echo with what it received.
class EchoServer {
public:
    // The route is registered before the server starts. Status 202 and the private cache rule are
    // unlike the handler's own 200 and no-cache, so a test can tell that an answer really came
    // from here.
    EchoServer()
    {
        http_.server().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.status = 202;
            response.set_header("Content-Type", "text/plain");
            response.set_header("Cache-Control", "private");
            // Puts method, token, content type and body on one line, so a single comparison shows
            // that all four got through, as in: POST t-7 application/json {"score":12}.
            response.set_content(request.method + " " + request.get_header_value("X-Token") + " " +
                                     request.get_header_value("Content-Type") + " " + request.body,
                                 "text/plain");
        });
        // One request a connection: stop() would wait out the session's idle keep-alives.
        http_.server().set_keep_alive_max_count(1);
        http_.start();
    }
    std::string url(const std::string& path) const { return http_.url(path); }

private:
    testing_support::LoopbackHttpServer http_;
};

TEST_F(AssetHandlerEndToEnd, TheRelayMakesThePagesRequestThroughTheNetworkAndHandsBackTheAnswer)
{
    EchoServer remote;
    BundleHost host;
    host.write("index.html", "<!doctype html><script>report({kind: 'ready'});</script>");
    host.load("/index.html");

    // The real address travels percent-encoded in the u parameter, while method, headers and body
    // are those of the page's own fetch. The second request names a port that refuses connections,
    // and the third has no u at all.
    host.evaluate("reportFetches('relayed', [['/_keelson_http_interceptor_?u=' + encodeURIComponent('" +
                  remote.url("/echo") +
                  "'), {method: 'POST', headers: {'X-Token': 't-7', 'Content-Type': 'application/json'}, "
                  "body: '{\"score\":12}'}], ['/_keelson_http_interceptor_?u=' + "
                  "encodeURIComponent('http://127.0.0.1:1/')], ['/_keelson_http_interceptor_']])");
    auto results = resultsOf(host.waitForReport("relayed"));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(member(results[0], "status"), parsed("202")) << textOf(results[0]);
    EXPECT_EQ(member(member(results[0], "headers"), "Cache-Control"), parsed(R"("private")")) << textOf(results[0]);
    EXPECT_EQ(member(results[0], "body"), parsed(R"("POST t-7 application/json {\"score\":12}")"))
        << textOf(results[0]);
    // A failed relay looks to the page like a network error: fetch rejects with a TypeError
    // instead of settling with an error status.
    EXPECT_EQ(results[1], parsed(R"({"rejected":"TypeError"})")) << "a refused connection fails the load";
    EXPECT_EQ(results[2], parsed(R"({"rejected":"TypeError"})")) << "a relay without a URL fails the load";
}

const std::string mediaFixtures = MEDIA_FIXTURE_DIR;

// The encoded files kept in media/, all made with GStreamer's videotestsrc and
// audiotestsrc: a 32x24 VP8 WebM of 15 frames at 30 fps, 0.5 s of Opus in MP4,
// 0.5 s of Vorbis in Ogg (tone.ogg) and 0.5 s of Opus in Ogg (voice.opus).
void copyMedia(const BundleHost& host, const std::string& fixture, const std::string& relativePath)
{
    // The assertion leaves only this helper. A missing fixture is named in the output, and the
    // calling test carries on without the file.
    auto bytes = platform::readWholeFile(mediaFixtures + "/" + fixture);
    ASSERT_TRUE(bytes) << fixture;
    host.write(relativePath, *bytes);
}

// The bundle's sounds and clips: two generated waves, the WebM and the MP4.
void writeMedia(const BundleHost& host)
{
    // The two waves differ in length, 0.5 s and 0.25 s, so that the test which swaps a source can
    // tell from the duration which file is loaded.
    host.write("sounds/tone.wav", waveFile(8000, 0.5));
    host.write("sounds/short.wav", waveFile(8000, 0.25));
    for (const std::string clip : {"clip.webm", "voice.mp4"})
        copyMedia(host, clip, "media/" + clip);
}

// The same two files are tried twice, by their scheme address and from a blob of the bytes the
// page fetched. mediaOutcome attaches its listeners to the blob elements before they have a
// source, so no event can be missed, and the page reports once all four have settled.
const char* engineMediaPage = R"html(<!doctype html><body><script>
const onScheme = {audio: document.createElement('audio'), video: document.createElement('video')};
onScheme.audio.src = '/sounds/tone.wav';
onScheme.video.src = '/media/clip.webm';
const fromBlob = {audio: document.createElement('audio'), video: document.createElement('video')};
const loads = [mediaOutcome(onScheme.audio), mediaOutcome(onScheme.video),
               mediaOutcome(fromBlob.audio), mediaOutcome(fromBlob.video)];
for (const [kind, path] of [['audio', '/sounds/tone.wav'], ['video', '/media/clip.webm']]) {
  fetch(path).then(function (response) { return response.blob(); })
    .then(function (blob) { fromBlob[kind].src = URL.createObjectURL(blob); });
}
Promise.all(loads).then(function (outcomes) {
  report({kind: 'media', onScheme: {audio: outcomes[0], video: outcomes[1]},
          fromBlob: {audio: outcomes[2], video: outcomes[3]}});
});
report({kind: 'ready'});
</script></body>)html";

// What the bridge script works around: WebKitGTK's media player cannot read from the
// scheme. The element's only request is the engine's content sniffing (a Range
// from byte 0); whatever it is answered, the element fails with
// MEDIA_ERR_SRC_NOT_SUPPORTED. When this test fails because the media loads, the
// engine has learnt to play from custom schemes and the workaround can go.
TEST_F(AssetHandlerEndToEnd, TheEngineAloneFailsMediaOnTheSchemeButPlaysTheSameBytesFromABlob)
{
    BundleHost host;
    writeMedia(host);
    host.write("index.html", engineMediaPage);
    host.load("/index.html");

    auto media = host.waitForReport("media");
    // Ends before the value of videoWidth, because it differs by element: an audio element has no
    // such property and the helper reports null, while a video that never loaded says 0. Error
    // code 4 is MEDIA_ERR_SRC_NOT_SUPPORTED.
    const std::string unsupported = R"({"event":"error","errorCode":4,"duration":null,"videoWidth":)";
    EXPECT_EQ(member(media, "onScheme"),
              parsed(R"({"audio":)" + unsupported + R"(null},"video":)" + unsupported + "0}}"))
        << textOf(media);
    // The width of 32 is that of the WebM's frames, so the clip was really decoded and not just
    // accepted.
    EXPECT_EQ(member(media, "fromBlob"),
              parsed(R"({"audio":{"event":"loadedmetadata","errorCode":null,"duration":0.5,"videoWidth":null},)"
                     R"("video":{"event":"loadedmetadata","errorCode":null,"duration":0.5,"videoWidth":32}})"))
        << textOf(media);

    for (const std::string path : {"/sounds/tone.wav", "/media/clip.webm"}) {
        SCOPED_TRACE(path);
        std::vector<std::string> ranges;
        for (const auto& request : host.scheme->requestsFor(path))
            ranges.push_back(request.range.value_or("none"));
        // The page's own fetch, and the element's sniffing of the first bytes.
        ASSERT_EQ(ranges.size(), 2u);
        // The fetch and the sniffing may arrive in either order. Sorting puts "bytes=0-..." ahead
        // of "none", which makes the two checks independent of timing.
        std::sort(ranges.begin(), ranges.end());
        EXPECT_TRUE(ranges[0].starts_with("bytes=0-")) << ranges[0];
        EXPECT_EQ(ranges[1], "none");
    }
}

// The elements get their source in different ways: a src attribute in the markup, a child source
// element, the Audio constructor, the src property and setAttribute. For each the page reports
// both the address that scripts read and whether the attribute really holds a blob. Afterwards the
// film is given a second source, and fetching its first blob shows whether that was revoked.
const char* bridgedMediaPage = R"html(<!doctype html><body>
<audio id="parsed" preload="auto" src="/sounds/tone.wav"></audio>
<video id="sourced" preload="auto" muted><source src="/media/clip.webm" type="video/webm"></video>
<script>
const parsedAudio = document.getElementById('parsed');
const sourced = document.getElementById('sourced');
const sfx = new Audio('/sounds/tone.wav');
const film = document.createElement('video');
film.preload = 'auto';
film.src = '/media/voice.mp4';
const missing = document.createElement('audio');
missing.setAttribute('src', '/sounds/missing.wav');
const elements = {parsed: parsedAudio, sourced: sourced, sfx: sfx, film: film, missing: missing};
const names = Object.keys(elements);
const isBlob = function (address) { return /^blob:/.test(address || ''); };

Promise.all(names.map(function (name) { return mediaOutcome(elements[name]); })).then(async function (loaded) {
  const outcomes = {};
  names.forEach(function (name, i) {
    const element = elements[name];
    const source = element.querySelector('source');
    outcomes[name] = Object.assign(loaded[i], {
      src: source ? source.src : element.src,
      currentSrc: element.currentSrc,
      attributeIsBlob: isBlob(source ? source.getAttribute('src') : element.getAttribute('src')),
    });
  });
  outcomes.sfx.sharesTheParsedBlob = sfx.getAttribute('src') === parsedAudio.getAttribute('src');

  const firstBlob = film.getAttribute('src');
  const swapped = mediaOutcome(film);
  film.src = '/sounds/short.wav';
  const swap = Object.assign(await swapped, {src: film.src, currentSrc: film.currentSrc});
  swap.firstBlobRevoked = await fetch(firstBlob).then(function () { return false; }, function () { return true; });
  report({kind: 'media', outcomes: outcomes, swap: swap});
});
report({kind: 'ready'});
</script></body>)html";

TEST_F(AssetHandlerEndToEnd, WithTheBridgeScriptMediaOnTheSchemeLoadsThroughBlobs)
{
    BundleHost host(BundleHost::BridgeScript::injected);
    writeMedia(host);
    host.write("index.html", bridgedMediaPage);
    host.load("/index.html");

    auto media = host.waitForReport("media");
    // Builds the expected outcome but leaves the object open, so that a case can add members
    // before it closes the brace. The scheme address is expected in src and currentSrc although
    // the attribute holds a blob: page scripts must not notice the exchange. std::to_string writes
    // 0.5 as 0.500000, which parses to the same number.
    auto loaded = [](const std::string& address, double duration, const std::string& videoWidth) {
        auto url = "\"" + localOrigin + address + "\"";
        return R"({"event":"loadedmetadata","errorCode":null,"duration":)" + std::to_string(duration) +
            R"(,"videoWidth":)" + videoWidth + R"(,"src":)" + url + R"(,"currentSrc":)" + url +
            R"(,"attributeIsBlob":true)";
    };
    struct Case {
        const char* name;
        std::string json;
    };
    // The film is a video element playing a file with sound only, so it loads with a width of 0.
    // For sourced, src and the attribute are read from its source child, while currentSrc is the
    // video's own.
    const std::vector<Case> cases = {
        {"parsed", loaded("/sounds/tone.wav", 0.5, "null") + "}"},
        {"sourced", loaded("/media/clip.webm", 0.5, "32") + "}"},
        {"sfx", loaded("/sounds/tone.wav", 0.5, "null") + R"(,"sharesTheParsedBlob":true})"},
        {"film", loaded("/media/voice.mp4", 0.5, "0") + "}"},
        // A fetch that fails hands the address itself to the engine, which reports
        // the failure as for any source it cannot play.
        {"missing",
         R"({"event":"error","errorCode":4,"duration":null,"videoWidth":null,)"
         R"("src":"keelson://app/sounds/missing.wav","currentSrc":"keelson://app/sounds/missing.wav",)"
         R"("attributeIsBlob":false})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(member(member(media, "outcomes"), c.name), parsed(c.json)) << c.name << ": " << textOf(media);
    // The duration of 0.25 shows that the second file replaced the first. The old blob must be
    // revoked by then, or each change of source would keep another file in memory.
    EXPECT_EQ(member(media, "swap"),
              parsed(R"({"event":"loadedmetadata","errorCode":null,"duration":0.25,"videoWidth":0,)"
                     R"("src":"keelson://app/sounds/short.wav","currentSrc":"keelson://app/sounds/short.wav",)"
                     R"("firstBlobRevoked":true})"))
        << textOf(media);

    // One fetch serves both elements playing the tone, and the engine never tried the
    // scheme address of an element whose source the bridge script took over first.
    for (const std::string path : {"/sounds/tone.wav", "/media/voice.mp4", "/sounds/short.wav"}) {
        // The tone has two elements and still just one request. No Range means it was the script's
        // fetch, since the engine's sniffing would have asked from byte 0.
        auto requests = host.scheme->requestsFor(path);
        ASSERT_EQ(requests.size(), 1u) << path;
        EXPECT_EQ(requests[0].range, std::nullopt) << path;
    }
}

// settled turns a rejection into an ordinary value, so one refused load shows up in its own place
// and does not keep Promise.all from reporting the rest. The content types come from separate
// fetches, matched to their paths by position.
const char* webTypesPage = R"html(<!doctype html><body><script>
const settled = function (promise) {
  return promise.then(function (value) { return value; }, function (error) { return {rejected: error.name}; });
};
const typeOf = function (path) {
  return fetch(path).then(function (response) { return response.headers.get('Content-Type'); });
};
const paths = ['/data/level.json', '/engine.wasm', '/sounds/tone.ogg', '/sounds/voice.opus', '/fonts/title.otf',
               '/game.webmanifest'];
Promise.all([
  settled(import('/data/level.json', {with: {type: 'json'}}).then(function (module) { return module.default; })),
  settled(WebAssembly.instantiateStreaming(fetch('/engine.wasm')).then(function () { return 'instantiated'; })),
  mediaOutcome(new Audio('/sounds/tone.ogg')),
  mediaOutcome(new Audio('/sounds/voice.opus')),
  Promise.all(paths.map(typeOf)),
]).then(function (results) {
  const types = {};
  paths.forEach(function (path, i) { types[path] = results[4][i]; });
  report({kind: 'loaded', json: results[0], wasm: results[1], ogg: results[2], opus: results[3], types: types});
});
report({kind: 'ready'});
</script></body>)html";

// Browsers check some types strictly: a JSON module and a streamed WebAssembly
// module load only under their own, and the Ogg sounds play like any other.
TEST_F(AssetHandlerEndToEnd, JsonModulesWebAssemblyAndOggSoundsLoadUnderTheirWebTypes)
{
    // The bridge script is needed for the two sounds, since the engine alone cannot play media
    // from the scheme.
    BundleHost host(BundleHost::BridgeScript::injected);
    host.write("index.html", webTypesPage);
    host.write("data/level.json", R"({"level":3,"name":"reef"})");
    // The length is given because the bytes contain zeros. Built from the bare literal, the string
    // would end at the first zero and the file would be empty.
    host.write("engine.wasm", std::string("\0asm\1\0\0\0", 8)); // an empty module
    copyMedia(host, "tone.ogg", "sounds/tone.ogg");
    copyMedia(host, "voice.opus", "sounds/voice.opus");
    // The font and the manifest are only fetched for their Content-Type, so their content need not
    // be a usable font or a complete manifest.
    host.write("fonts/title.otf", "OTTO");
    host.write("game.webmanifest", R"({"name":"reef"})");
    host.load("/index.html");

    auto loaded = host.waitForReport("loaded");
    const std::string sound = R"({"event":"loadedmetadata","errorCode":null,"duration":0.5,"videoWidth":null})";
    // Compares the whole report at once. A refused load would appear as a rejected member in place
    // of the JSON or of "instantiated". Both sounds are expected under audio/ogg although their
    // file extensions differ.
    EXPECT_EQ(loaded,
              parsed(R"({"kind":"loaded","json":{"level":3,"name":"reef"},"wasm":"instantiated",)"
                     R"("ogg":)" +
                     sound + R"(,"opus":)" + sound +
                     R"(,"types":{"/data/level.json":"application/json","/engine.wasm":"application/wasm",)"
                     R"("/sounds/tone.ogg":"audio/ogg","/sounds/voice.opus":"audio/ogg",)"
                     R"("/fonts/title.otf":"font/otf","/game.webmanifest":"application/manifest+json"}})"))
        << textOf(loaded);
}

} // namespace
