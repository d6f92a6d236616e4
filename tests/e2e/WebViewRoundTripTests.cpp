// The GTK web view end to end: a real WebKitGTK page served from a scheme handler
// in memory, talking to native code through script-message handlers and script
// evaluation, with user content that changes while the view lives.

#include "Platform/App/Backend.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Gtk/GtkWebView.h"
#include "Platform/Threads/Dispatch.h"

#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Patience.h"
#include "tests/support/ShownWindow.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::Bytes;
using platform::SchemeTask;

namespace {

using testing_support::patience;

const std::string pageOrigin = "keelson://app";

// Defined before any page script runs: how the pages below talk to the test.
const std::string pageHelpers = R"js(
window.report = function (body) { window.webkit.messageHandlers.bridge.postMessage(body); };
window.fromNative = function (answer) { report({kind: 'answer', answer: answer}); };
window.fetchAndReport = function (id, url, init) {
  fetch(url, init).then(function (response) {
    return response.text().then(function (body) {
      report({kind: 'fetched', id: id, status: response.status, body: body,
              contentRange: response.headers.get('Content-Range')});
    });
  }, function (error) { report({kind: 'rejected', id: id, error: String(error)}); });
};
)js";

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A parse error is recorded as a non-fatal failure that prints the text, so the test goes on with
// whatever document came out.
rapidjson::Document parse(const std::string& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    EXPECT_FALSE(document.HasParseError()) << json;
    return document;
}

// Compact JSON with no added spaces. The result is also spliced into scripts as source, which is
// how native values reach the page with their quotes and newlines escaped.
std::string jsonOf(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// Flattens a member to text so that one string comparison serves all value types: a string comes
// back bare, anything else as JSON, so 206 gives "206" and null gives "null". A missing member, or
// a value that is no object, gives "<absent>", which keeps it distinct from a member that is null.
// The number 1 and the string "1" look the same here.
std::string field(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject() || !object.HasMember(name))
        return "<absent>";
    const auto& value = object[name];
    return value.IsString() ? value.GetString() : jsonOf(value);
}

// Serves resources from memory and records every request, the way the app's asset
// handler serves the game. Each resource says how its task is answered.
class MemorySchemeHandler final : public platform::SchemeHandler {
public:
    enum class Answer {
        atOnce, // response, body and finish inside startTask
        fromWorker, // from a pool thread, the body in small chunks
        failing, // didFail, then a late response that must be ignored
        twice, // a complete answer, then a second one that must be ignored
        dropped, // the handler lets go of the task without a word
        held, // kept unanswered until the test decides
    };
    struct Resource {
        Answer answer = Answer::atOnce;
        platform::SchemeResponse response;
        std::string body;
    };

    // Registering a path again replaces the earlier resource. With only a path and an answer, the
    // response and body stay at their defaults, which is enough for the answers that don't read
    // them.
    void serve(const std::string& path, Answer answer, platform::SchemeResponse response = {}, std::string body = {})
    {
        resources_[path] = {answer, std::move(response), std::move(body)};
    }

    // The request is recorded before the lookup, so unknown paths, answered with a bare 404, count
    // in requests too. The key is everything after the origin, so a query string would have to be
    // part of the served path.
    void startTask(const std::shared_ptr<SchemeTask>& task) override
    {
        requests.push_back(task->request());
        auto found = resources_.find(task->request().url.substr(pageOrigin.size()));
        if (found == resources_.end()) {
            task->didReceiveResponse({404, {}});
            task->didFinish();
            return;
        }
        const Resource& resource = found->second;
        switch (resource.answer) {
        case Answer::atOnce:
            answer(*task, resource.response, resource.body);
            break;
        case Answer::fromWorker:
            // The lambda copies the resource, not the reference to the map entry, so a later serve
            // on the same path can't change it while the worker reads it. The task is shared for
            // the same reason: startTask has returned by then.
            platform::Dispatch::global().async([task, resource] {
                task->didReceiveResponse(resource.response);
                // Steps of three bytes, with substr clipping the last one: "2345" goes out as
                // "234" and "5", so the page sees the whole body only if the chunks are joined in
                // order.
                for (std::size_t at = 0; at < resource.body.size(); at += 3)
                    task->didReceiveData(bytesOf(resource.body.substr(at, 3)));
                task->didFinish();
            });
            break;
        case Answer::failing:
            task->didFail({"test.MemoryScheme", 7, "resource withheld"});
            answer(*task, {200, {}}, "late");
            break;
        case Answer::twice:
            answer(*task, resource.response, resource.body);
            answer(*task, {500, {}}, "second");
            task->didFail({"test.MemoryScheme", 8, "too late"});
            break;
        // Nothing keeps a reference here, so the task goes away once its other owners release it.
        // The page is expected to see its fetch rejected rather than wait forever.
        case Answer::dropped:
            break;
        case Answer::held:
            held.push_back(task);
            break;
        }
    }

    // Keeps the task itself, so a test can compare it with the entry in held and still call it
    // after the stop.
    void stopTask(const std::shared_ptr<SchemeTask>& task) override { stopped.push_back(task); }

    std::vector<platform::SchemeRequest> requests;
    std::vector<std::shared_ptr<SchemeTask>> held;
    std::vector<std::shared_ptr<SchemeTask>> stopped;

private:
    // The full sequence of a successful answer: response first, then data, then finish. An empty
    // body still makes one didReceiveData call with no bytes.
    static void answer(SchemeTask& task, const platform::SchemeResponse& response, const std::string& body)
    {
        task.didReceiveResponse(response);
        task.didReceiveData(bytesOf(body));
        task.didFinish();
    }

    std::map<std::string, Resource> resources_;
};

class RecordingMessageHandler final : public platform::ScriptMessageHandler {
public:
    void didReceiveScriptMessage(const platform::ScriptMessage& message) override
    {
        messages.push_back(message);
        // Runs after the message is stored, so a reaction finds the current message already in
        // messages. It may be left empty when recording is enough.
        if (reaction)
            reaction(message);
    }

    std::vector<platform::ScriptMessage> messages;
    std::function<void(const platform::ScriptMessage&)> reaction;
};

const platform::SchemeResponse htmlResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}};

// One web view on the "keelson" scheme with the "bridge" handler, shown in a window.
class PageHost {
public:
    // The scheme handler, the helper script and the bridge are all in place before the view is
    // created, so the first load already has them. The content member keeps the controller
    // reachable, and tests use it to change scripts and handlers on the living view.
    PageHost()
    {
        platform::WebViewConfiguration configuration;
        configuration.schemeHandlers["keelson"] = scheme;
        content = configuration.userContentController;
        content->addUserScript({pageHelpers});
        content->addScriptMessageHandler("bridge", bridge);
        webView = platform::Backend::current().createWebView(configuration);
        window = testing_support::showInWindow(webView);
    }

    // Loads a page that reports {kind: 'ready'} and waits for that report.
    void loadReadyPage(const std::string& body = "")
    {
        scheme->serve("/index.html", MemorySchemeHandler::Answer::atOnce, htmlResponse,
                      "<!doctype html><body>" + body + "<script>report({kind: 'ready'});</script>");
        webView->loadUrl(pageOrigin + "/index.html");
        waitForMessage("kind", "ready");
    }

    // The body of the first message whose field has that value.
    rapidjson::Document waitForMessage(const char* name, const std::string& value)
    {
        const platform::ScriptMessage* found = nullptr;
        platform::MainLoop::runUntil(
            [&] {
                for (const auto& message : bridge->messages) {
                    if (field(parse(message.bodyJson), name) == value) {
                        found = &message;
                        return true;
                    }
                }
                return false;
            },
            patience);
        EXPECT_NE(found, nullptr) << "no message with " << name << " = " << value;
        return parse(found ? found->bodyJson : "null");
    }

    // Turns the callback into a plain return value by running the main loop until the answer
    // comes. The outer optional tells "no answer yet" from an answer that is itself an error, and
    // a timeout is returned as an error so that callers handle a single type.
    platform::ScriptResult evaluate(const std::string& script)
    {
        std::optional<platform::ScriptResult> result;
        webView->evaluateJavaScript(script, [&](const platform::ScriptResult& answer) { result = answer; });
        EXPECT_TRUE(platform::MainLoop::runUntil([&] { return result.has_value(); }, patience)) << script;
        return result.value_or(platform::unexpected(platform::Error{"test", 0, "no answer from " + script}));
    }

    // Members are destroyed in reverse order, so the window and the view go before the handlers
    // declared here. The scheme handler is thus still alive to be told of tasks stopped by the
    // view's destruction.
    std::shared_ptr<MemorySchemeHandler> scheme = std::make_shared<MemorySchemeHandler>();
    std::shared_ptr<RecordingMessageHandler> bridge = std::make_shared<RecordingMessageHandler>();
    std::shared_ptr<platform::UserContentController> content;
    std::shared_ptr<platform::WebView> webView;
    std::shared_ptr<platform::Window> window;
};

class WebViewRoundTrip : public testing::Test {
protected:
    // Runs once, before the first test of the suite. The backend is then shared by its tests, and
    // PageHost gets its view from Backend::current().
    static void SetUpTestSuite() { testing_support::installGtkTestBackend("com.tidewell.test.e2e"); }
};

TEST_F(WebViewRoundTrip, PageAndNativeCodeAnswerEachOtherInOrder)
{
    PageHost host;
    // Non-ASCII letters, quotes and a newline would break a script built by plain pasting. They
    // must survive the JSON escaping on the way in and the message body on the way back.
    const std::string text = "ünïcode \"quoted\"\nsecond line";
    std::optional<platform::ScriptResult> replyResult;
    host.bridge->reaction = [&](const platform::ScriptMessage& message) {
        auto body = parse(message.bodyJson);
        // The page's answer arrives through this same handler and has no question member, so it
        // has to be turned away before the lookup below.
        if (field(body, "kind") != "hello")
            return;
        rapidjson::Document answer(rapidjson::kObjectType);
        answer.AddMember("value", body["question"].GetInt() + 1, answer.GetAllocator());
        // The allocator argument makes the value own a copy of the text, while the literal member
        // names are only referenced.
        answer.AddMember("echo", rapidjson::Value(text.c_str(), answer.GetAllocator()), answer.GetAllocator());
        host.webView->evaluateJavaScript("fromNative(" + jsonOf(answer) + ")",
                                         [&](const platform::ScriptResult& result) { replyResult = result; });
    };
    host.scheme->serve("/index.html", MemorySchemeHandler::Answer::atOnce, htmlResponse,
                       "<!doctype html><script>"
                       "report({kind: 'hello', question: 41, fromNativeIs: typeof fromNative});"
                       "</script>");

    host.webView->loadUrl(pageOrigin + "/index.html");
    auto answer = host.waitForMessage("kind", "answer");

    // Exactly two messages, the greeting and the answer, in that order. The question 41 comes back
    // as 42.
    ASSERT_EQ(host.bridge->messages.size(), 2u);
    EXPECT_EQ(host.bridge->messages[0].name, "bridge");
    auto hello = parse(host.bridge->messages[0].bodyJson);
    EXPECT_EQ(field(hello, "kind"), "hello");
    EXPECT_EQ(field(hello, "fromNativeIs"), "function") << "the user script runs before the page's own script";
    EXPECT_EQ(field(parse(host.bridge->messages[1].bodyJson), "kind"), "answer");
    EXPECT_EQ(field(answer["answer"], "value"), "42");
    EXPECT_EQ(field(answer["answer"], "echo"), text);

    // The page's message and the completion of the evaluation are separate events, so seeing the
    // answer doesn't mean that the completion has run.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return replyResult.has_value(); }, patience));
    ASSERT_TRUE(*replyResult) << replyResult->error().message;
    // The first star opens the optional, the second the result. fromNative returns nothing, and
    // undefined is delivered as JSON null.
    EXPECT_EQ(**replyResult, "null");
    EXPECT_EQ(host.webView->url(), pageOrigin + "/index.html");
    ASSERT_EQ(host.scheme->requests.size(), 1u);
    EXPECT_EQ(host.scheme->requests[0].url, pageOrigin + "/index.html");
    EXPECT_EQ(host.scheme->requests[0].method, "GET");
}

TEST_F(WebViewRoundTrip, SchemeTasksCarryTheRequestAndDeliverOnlyTheFirstAnswer)
{
    using Answer = MemorySchemeHandler::Answer;
    PageHost host;
    host.scheme->serve("/range.bin", Answer::fromWorker, {206, {{"Content-Range", "bytes 2-5/10"}}}, "2345");
    host.scheme->serve("/echo", Answer::atOnce, {200, {}}, "echoed");
    host.scheme->serve("/missing", Answer::failing);
    host.scheme->serve("/twice", Answer::twice, {200, {}}, "first");
    host.scheme->serve("/dropped", Answer::dropped);
    host.loadReadyPage();

    // The expected values are in the text form that field gives, and init is JavaScript source
    // pasted in as the third argument of fetchAndReport.
    struct Case {
        std::string path;
        std::string init;
        std::string kind; // what the page reports: "fetched" or "rejected"
        std::string status;
        std::string body;
        std::string contentRange;
    };
    // "null" and "<absent>" are different outcomes: a fetched report carries contentRange even
    // when the header is missing, while a rejected report has no status, body or contentRange at
    // all. For "/twice" the status 200 and the body "first" show that neither the later 500 nor
    // the failure got through.
    const std::vector<Case> cases = {
        {"/range.bin", "{headers: {Range: 'bytes=2-5'}}", "fetched", "206", "2345", "bytes 2-5/10"},
        {"/echo", "{method: 'POST', headers: {'X-Probe': 'probe value'}, body: 'x'}", "fetched", "200", "echoed",
         "null"},
        {"/missing", "{}", "rejected", "<absent>", "<absent>", "<absent>"},
        {"/twice", "{}", "fetched", "200", "first", "null"},
        {"/dropped", "{}", "rejected", "<absent>", "<absent>", "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The evaluation ends as soon as the fetch is started, and the outcome comes later as a
        // message. Using the path as the id lets the wait pick this case's report from those of
        // earlier cases.
        host.evaluate("fetchAndReport('" + c.path + "', '" + c.path + "', " + c.init + ")");
        auto report = host.waitForMessage("id", c.path);
        EXPECT_EQ(field(report, "kind"), c.kind);
        EXPECT_EQ(field(report, "status"), c.status);
        EXPECT_EQ(field(report, "body"), c.body);
        EXPECT_EQ(field(report, "contentRange"), c.contentRange);
    }

    // Indexed by path, with the last request winning where a path was asked for twice. The counts
    // are asserted before each lookup because operator[] would quietly insert an empty request.
    std::map<std::string, platform::SchemeRequest> seen;
    for (const auto& request : host.scheme->requests)
        seen[request.url.substr(pageOrigin.size())] = request;
    ASSERT_EQ(seen.count("/range.bin"), 1u);
    EXPECT_EQ(seen["/range.bin"].method, "GET");
    EXPECT_EQ(seen["/range.bin"].headers["Range"], "bytes=2-5");
    ASSERT_EQ(seen.count("/echo"), 1u);
    EXPECT_EQ(seen["/echo"].method, "POST");
    EXPECT_EQ(seen["/echo"].headers["X-Probe"], "probe value");
}

TEST_F(WebViewRoundTrip, EvaluationGivesTheResultAsJsonOrAnError)
{
    PageHost host;
    host.loadReadyPage();

    // A row sets either json or errorCode, never both, and messagePart matters only for errors. An
    // empty messagePart matches every message, since find gives position 0 for it.
    struct Case {
        std::string script;
        std::optional<std::string> json;
        std::optional<platform::JavaScriptErrorCode> errorCode;
        std::string messagePart;
    };
    // The object literal needs its parentheses, as a leading brace would start a block. A script
    // of several statements gives the value of the last one, undefined becomes null because JSON
    // has no such value, and a function has no JSON form and so is an error.
    const std::vector<Case> cases = {
        {"1 + 1", "2", std::nullopt, ""},
        {"'text'", "\"text\"", std::nullopt, ""},
        {"({list: [1, 'two', null], flag: true})", R"({"list":[1,"two",null],"flag":true})", std::nullopt, ""},
        {"undefined", "null", std::nullopt, ""},
        {"document.title = 'set'; document.title", "\"set\"", std::nullopt, ""},
        {"throw new Error('boom')", std::nullopt, platform::JavaScriptErrorCode::exceptionOccurred, "boom"},
        {"notDefinedAnywhere()", std::nullopt, platform::JavaScriptErrorCode::exceptionOccurred, "notDefinedAnywhere"},
        {"(function () {})", std::nullopt, platform::JavaScriptErrorCode::resultTypeUnsupported, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto result = host.evaluate(c.script);
        // An error is mapped to nullopt, so this one comparison covers both kinds of row, and the
        // next one checks that an error came exactly where a code is expected.
        EXPECT_EQ(result ? std::optional(*result) : std::nullopt, c.json);
        EXPECT_EQ(!result, c.errorCode.has_value());
        if (!result && c.errorCode) {
            EXPECT_EQ(result.error().domain, platform::javaScriptErrorDomain);
            EXPECT_EQ(result.error().code, static_cast<long>(*c.errorCode));
            EXPECT_NE(result.error().message.find(c.messagePart), std::string::npos) << result.error().message;
        }
    }
}

TEST_F(WebViewRoundTrip, EachViewReachesItsOwnSchemeHandler)
{
    // Both views exist before either loads, and they share the scheme name and the URL. Only the
    // handler given in each configuration can tell their requests apart.
    PageHost first;
    PageHost second;
    first.loadReadyPage("<script>report({kind: 'whoami', name: 'first'});</script>");
    second.loadReadyPage("<script>report({kind: 'whoami', name: 'second'});</script>");

    EXPECT_EQ(field(first.waitForMessage("kind", "whoami"), "name"), "first");
    EXPECT_EQ(field(second.waitForMessage("kind", "whoami"), "name"), "second");
    // One request each shows that neither handler also served the other's page.
    EXPECT_EQ(first.scheme->requests.size(), 1u);
    EXPECT_EQ(second.scheme->requests.size(), 1u);
}

TEST_F(WebViewRoundTrip, DestroyingTheViewStopsItsOpenTasks)
{
    // Held by pointer so that the view can be destroyed in the middle of the test.
    auto host = std::make_unique<PageHost>();
    host->scheme->serve("/held", MemorySchemeHandler::Answer::held);
    host->loadReadyPage();
    host->evaluate("fetchAndReport('held', '/held', {})");
    // This reference keeps the handler and its records alive after the host is gone.
    auto scheme = host->scheme;
    // The evaluation returns once the fetch has been started, so the task may not have reached the
    // handler yet. Destroying the view earlier could leave nothing to stop.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return scheme->held.size() == 1; }, patience));

    host.reset();

    // Checked without running the main loop again, so stopTask has to be called during the
    // destruction itself.
    ASSERT_EQ(scheme->stopped.size(), 1u);
    EXPECT_EQ(scheme->stopped[0], scheme->held[0]);
    // A stopped task ignores its answer, even one arriving from another thread.
    auto task = scheme->held[0];
    bool answered = false;
    platform::Dispatch::global().async([task, &answered] {
        task->didReceiveResponse({200, {}});
        task->didReceiveData(bytesOf("ignored"));
        task->didFinish();
        // Posted after the three calls, so the flag also proves that they returned. Setting it on
        // the main thread keeps the write on the thread that reads it.
        platform::Dispatch::main().async([&answered] { answered = true; });
    });
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return answered; }, patience));
}

TEST_F(WebViewRoundTrip, ScriptsAddedToTheControllerRunFromTheNextLoadWhereTheySay)
{
    PageHost host;
    // The frame posts to the bridge directly, so it doesn't depend on the helper script being
    // present there. It reports on load, after both injection times have passed, and String turns
    // an unset variable into "undefined".
    host.scheme->serve("/frame.html", MemorySchemeHandler::Answer::atOnce, htmlResponse,
                       "<!doctype html><body><div id='tail'></div><script>"
                       "window.addEventListener('load', function () {"
                       "  window.webkit.messageHandlers.bridge.postMessage({kind: 'frame',"
                       "    startMain: String(window.startMain), endAll: String(window.endAll)});"
                       "});</script>");
    const std::string framedPage = "<iframe src='/frame.html'></iframe><div id='tail'></div>";
    host.loadReadyPage(framedPage);
    // The ready report says nothing about the frame, so its message is awaited separately. The
    // order of the two doesn't matter, as the wait searches all stored messages.
    host.waitForMessage("kind", "frame");

    // Each records whether the document's last element exists when it runs.
    host.content->addUserScript({"window.startMain = !!document.getElementById('tail');",
                                 platform::UserScriptInjectionTime::atDocumentStart, true});
    host.content->addUserScript({"window.endAll = !!document.getElementById('tail');",
                                 platform::UserScriptInjectionTime::atDocumentEnd, false});
    // typeof gives "undefined" for a name that was never declared, where reading the name itself
    // would throw.
    EXPECT_EQ(host.evaluate("[typeof startMain, typeof endAll]").value_or("<error>"), R"(["undefined","undefined"])")
        << "the page already loaded keeps the scripts it had";

    // Without this the waits below would match the ready and frame messages of the first load.
    host.bridge->messages.clear();
    host.loadReadyPage(framedPage);
    auto frame = host.waitForMessage("kind", "frame");

    // At document start the last element isn't there yet, hence "false". At document end it is,
    // hence "true".
    EXPECT_EQ(host.evaluate("[String(startMain), String(endAll)]").value_or("<error>"), R"(["false","true"])");
    EXPECT_EQ(field(frame, "startMain"), "undefined") << "a main-frame script stays out of frames";
    EXPECT_EQ(field(frame, "endAll"), "true");
    EXPECT_EQ(host.evaluate("typeof fromNative").value_or("<error>"), "\"function\"")
        << "the first scripts are still there";
}

TEST_F(WebViewRoundTrip, AMainFrameScriptGivenOriginsAlsoRunsOnceInTheFramesOnThem)
{
    // A frame reports how often the script ran in it once it loaded.
    const std::string framePage = "<!doctype html><script>window.addEventListener('load', function () {"
                                  "  window.webkit.messageHandlers.bridge.postMessage({kind: 'frame',"
                                  "    at: location.href, runs: String(window.runs)}); });</script>";
    // Declared before the host, so the server is still running when the view is destroyed.
    testing_support::LoopbackHttpServer other;
    other.server().Get("/frame.html", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(framePage, "text/html");
    });
    // One request per connection, so no idle connection kept open by the page occupies a server
    // thread.
    other.server().set_keep_alive_max_count(1);
    other.start();
    PageHost host;
    host.scheme->serve("/frame.html", MemorySchemeHandler::Answer::atOnce, htmlResponse, framePage);
    // A counter rather than a flag, so that running twice shows as "2" and not running as
    // "undefined".
    host.content->addUserScript({"window.runs = (window.runs || 0) + 1;",
                                 platform::UserScriptInjectionTime::atDocumentStart,
                                 true,
                                 {pageOrigin}});

    // Three frames for three cases: one on the listed origin, one on another origin, and one with
    // inline content whose address is about:srcdoc. Only the first is expected to run the script.
    host.loadReadyPage("<iframe src='/frame.html'></iframe><iframe src='" + other.url("/frame.html") +
                       "'></iframe><iframe srcdoc=\"" + framePage + "\"></iframe>");
    // Keyed by address, so scanning the same messages again on each pass does no harm. If a frame
    // never reports, the comparison below shows which one is missing.
    std::map<std::string, std::string> runsByFrame;
    platform::MainLoop::runUntil(
        [&] {
            for (const auto& message : host.bridge->messages) {
                auto body = parse(message.bodyJson);
                if (field(body, "kind") == "frame")
                    runsByFrame[field(body, "at")] = field(body, "runs");
            }
            return runsByFrame.size() == 3;
        },
        patience);
    EXPECT_EQ(host.evaluate("String(window.runs)").value_or("<error>"), "\"1\"") << "the main frame";
    EXPECT_EQ(runsByFrame,
              (std::map<std::string, std::string>{{pageOrigin + "/frame.html", "1"},
                                                  {other.url("/frame.html"), "undefined"},
                                                  {"about:srcdoc", "undefined"}}));

    // The old messages include a frame report from this very address, which the wait would
    // otherwise take for the new page's.
    host.bridge->messages.clear();
    // Loaded directly, since this page sends no ready report for loadReadyPage to wait for.
    host.webView->loadUrl(other.url("/frame.html"));
    auto page = host.waitForMessage("kind", "frame");
    EXPECT_EQ(field(page, "runs"), "1") << "a main frame on another origin runs it too";
}

// Counts into a number that outlives the handler.
class CountingMessageHandler final : public platform::ScriptMessageHandler {
public:
    explicit CountingMessageHandler(std::shared_ptr<int> count) : count_(std::move(count)) {}
    void didReceiveScriptMessage(const platform::ScriptMessage&) override { ++*count_; }

private:
    std::shared_ptr<int> count_;
};

TEST_F(WebViewRoundTrip, HandlersAddedRemovedOrReleasedLateTakeEffectOnTheLivePage)
{
    PageHost host;
    host.loadReadyPage();
    // An unregistered name is undefined in messageHandlers, so calling postMessage on it throws.
    // The try statement's last value, 'posted' or 'threw', becomes the result of the evaluation.
    const std::string postToLate = "try { window.webkit.messageHandlers.late.postMessage({n: 1}); 'posted'; }"
                                   " catch (error) { 'threw'; }";
    auto lateCount = std::make_shared<int>(0);
    auto late = std::make_shared<CountingMessageHandler>(lateCount);
    // Messages arrive in order: once the marker is in, every earlier post has been handled.
    auto postMarker = [&](const std::string& marker) {
        host.evaluate("report({kind: 'marker', marker: '" + marker + "'})");
        host.waitForMessage("marker", marker);
    };

    EXPECT_EQ(host.evaluate(postToLate).value_or("<error>"), "\"threw\"");
    host.content->addScriptMessageHandler("late", late);
    EXPECT_EQ(host.evaluate(postToLate).value_or("<error>"), "\"posted\"");
    postMarker("added");
    // "posted" only tells that the page could send. The count, read after the marker, tells
    // whether the handler was called, and it stays at 1 from here on.
    EXPECT_EQ(*lateCount, 1);

    host.content->removeScriptMessageHandler("late");
    EXPECT_EQ(host.evaluate(postToLate).value_or("<error>"), "\"threw\"");
    postMarker("removed");
    EXPECT_EQ(*lateCount, 1);

    host.content->addScriptMessageHandler("late", late);
    late.reset(); // the controller holds it weakly: the name stays, the messages go nowhere
    EXPECT_EQ(host.evaluate(postToLate).value_or("<error>"), "\"posted\"");
    postMarker("released");
    EXPECT_EQ(*lateCount, 1);
}

TEST_F(WebViewRoundTrip, TheInspectableFlagIsWebKitsDeveloperExtras)
{
    PageHost host;
    auto* native = WEBKIT_WEB_VIEW(platform::gtk::GtkWebView::widgetOf(host.webView.get()));
    ASSERT_NE(native, nullptr);
    // Fetched once and read again after each change, so the flag has to be switched on this same
    // settings object.
    WebKitSettings* settings = webkit_web_view_get_settings(native);
    EXPECT_FALSE(host.webView->isInspectable());
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));

    // Both directions are tried, so that switching the flag off is checked as well as switching it
    // on.
    for (bool inspectable : {true, false}) {
        host.webView->setInspectable(inspectable);
        EXPECT_EQ(host.webView->isInspectable(), inspectable);
        EXPECT_EQ(static_cast<bool>(webkit_settings_get_enable_developer_extras(settings)), inspectable);
    }
}

} // namespace

// Answers the page's dialogs: prompts at once or later, as a test asks.
class ScriptedDialogs final : public platform::WebViewUIDelegate {
public:
    void runJavaScriptAlert(const std::string& message, std::function<void()> completion) override
    {
        seen.push_back("alert:" + message);
        completion();
    }
    void runJavaScriptConfirm(const std::string& message, std::function<void(bool)> completion) override
    {
        seen.push_back("confirm:" + message);
        // Only this one question is accepted, so a test can get both true and false from the
        // page's confirm calls.
        completion(message == "sure?");
    }
    // The prompt text picks the answer: "later" completes from the main queue after this call has
    // returned, "cancel" gives no text, which the page sees as null, and anything else echoes the
    // default, so 'x' gives "echo x".
    void runJavaScriptPrompt(const std::string& prompt, const std::string& defaultText,
                             std::function<void(std::optional<std::string>)> completion) override
    {
        seen.push_back("prompt:" + prompt + "|" + defaultText);
        if (prompt == "later")
            platform::Dispatch::main().async([completion] { completion("answered later"); });
        else if (prompt == "cancel")
            completion(std::nullopt);
        else
            completion("echo " + defaultText);
    }

    std::vector<std::string> seen;
};

TEST_F(WebViewRoundTrip, DialogsOfThePageGoToTheUIDelegateAndWaitForItsAnswer)
{
    PageHost host;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    host.webView->setUIDelegate(dialogs);
    host.loadReadyPage();

    // The array is evaluated from left to right, so the confirms can appear in the record only
    // after the delayed prompt was answered. alert returns undefined, which JSON.stringify writes
    // as null inside an array.
    auto result = host.evaluate("JSON.stringify([prompt('now', 'x'), prompt('later', ''), prompt('cancel', 'y'),"
                                " confirm('sure?'), confirm('other'), alert('hi')])");
    ASSERT_TRUE(result) << result.error().message;
    // The script's value is a string that itself holds JSON, so it arrives encoded twice, and
    // parse removes the outer layer only.
    EXPECT_EQ(parse(*result).GetString(), std::string(R"(["echo x","answered later",null,true,false,null])"));
    EXPECT_EQ(dialogs->seen,
              (std::vector<std::string>{"prompt:now|x", "prompt:later|", "prompt:cancel|y", "confirm:sure?",
                                        "confirm:other", "alert:hi"}));
}

TEST_F(WebViewRoundTrip, WithoutAUIDelegateDialogsAreAnsweredAsDismissedAndNothingIsShown)
{
    PageHost host;
    host.loadReadyPage();
    // The evaluation can finish only if alert returns without a delegate. The prompt gives null
    // and not its default 'd', as if the user had cancelled it.
    auto result = host.evaluate("alert('x'); JSON.stringify([confirm('c'), prompt('p', 'd')])");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(parse(*result).GetString(), std::string("[false,null]"));
}
