/*
 * Drives a headless web view through its public calls and checks scheme tasks, script messages,
 * user scripts and script evaluation. A request goes from the view to the handler registered for
 * its URL scheme, and the handler answers through the task object, from another thread if need be.
 * Evaluations are answered through the main loop, so a test has to run that loop before it can see
 * a result. The view and the test share the configuration's user content controller, which holds
 * scripts and message handlers.
 */
#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Threads/Dispatch.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using namespace platform::headless;
using namespace std::chrono_literals;

namespace {

// Answers every request from a worker thread, then tries to answer again.
class EchoHandler : public SchemeHandler {
public:
    std::vector<std::string> stopped;
    void startTask(const std::shared_ptr<SchemeTask>& task) override
    {
        // The lambda owns a copy of the shared pointer, so the task outlives startTask and stays
        // valid in a detached thread that nothing joins.
        std::thread([task] {
            task->didReceiveResponse({206, {{"Content-Range", "bytes 0-1/10"}}});
            task->didReceiveData(Bytes{'o', 'k'});
            task->didFinish();
            // didFinish has already completed the task, so the extra byte and the failure must
            // both be dropped: the body stays "ok" and no failure is recorded.
            task->didReceiveData(Bytes{'!'});
            task->didFail(Error{"test", 1, "too late"});
        }).detach();
    }
    void stopTask(const std::shared_ptr<SchemeTask>& task) override { stopped.push_back(task->request().url); }
};

class RecordingMessageHandler : public ScriptMessageHandler {
public:
    std::vector<ScriptMessage> messages;
    void didReceiveScriptMessage(const ScriptMessage& message) override { messages.push_back(message); }
};

WebViewConfiguration configurationWith(std::shared_ptr<SchemeHandler> scheme)
{
    WebViewConfiguration configuration;
    configuration.schemeHandlers["keelson"] = std::move(scheme);
    // Every configuration made here carries this one script, which the script count of 2 in the
    // last test includes.
    configuration.userContentController->addUserScript({"window.x = 1;"});
    return configuration;
}

TEST(HeadlessWebView, ASchemeTaskKeepsOnlyItsFirstCompleteAnswer)
{
    auto handler = std::make_shared<EchoHandler>();
    HeadlessWebView view(configurationWith(handler));
    auto task = view.startSchemeTask({"keelson://localhost/a.bin", "GET", {{"Range", "bytes=0-1"}}});
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(MainLoop::runUntil([&] { return task->isComplete(); }, 5s));
    EXPECT_EQ(task->response()->statusCode, 206);
    EXPECT_EQ(task->body(), (Bytes{'o', 'k'}));
    EXPECT_FALSE(task->failure().has_value());
    // Only "keelson" has a handler, so an https request yields no task at all.
    EXPECT_EQ(view.startSchemeTask({.url = "https://example.com/"}), nullptr);
}

TEST(HeadlessWebView, AStoppedTaskIgnoresLateAnswersAndTellsTheHandler)
{
    class SilentHandler : public SchemeHandler {
    public:
        std::shared_ptr<SchemeTask> pending;
        int stops = 0;
        void startTask(const std::shared_ptr<SchemeTask>& task) override { pending = task; }
        void stopTask(const std::shared_ptr<SchemeTask>&) override { ++stops; }
    };
    auto handler = std::make_shared<SilentHandler>();
    HeadlessWebView view(configurationWith(handler));
    auto task = view.startSchemeTask({.url = "keelson://localhost/slow"});
    view.stopSchemeTask(task);
    // The answer comes through the handler's own pointer after the stop, so a complete sequence
    // must still leave the task incomplete.
    handler->pending->didReceiveResponse({});
    handler->pending->didFinish();
    EXPECT_FALSE(task->isComplete());
    EXPECT_EQ(handler->stops, 1);
}

TEST(HeadlessWebView, PostsReachTheNamedHandlerOnly)
{
    auto messages = std::make_shared<RecordingMessageHandler>();
    auto configuration = configurationWith(nullptr);
    configuration.userContentController->addScriptMessageHandler("bridge", messages);
    HeadlessWebView view(configuration);
    EXPECT_TRUE(view.postMessage("bridge", R"({"type":"message"})"));
    // The return value tells whether a handler has that name; an unclaimed post is reported as
    // false and reaches nobody.
    EXPECT_FALSE(view.postMessage("other", "{}"));
    ASSERT_EQ(messages->messages.size(), 1u);
    EXPECT_EQ(messages->messages[0].name, "bridge");
    EXPECT_EQ(messages->messages[0].bodyJson, R"({"type":"message"})");
}

TEST(HeadlessWebView, RecordsScriptsAndAnswersEvaluationsLaterOnMain)
{
    auto configuration = configurationWith(nullptr);
    HeadlessWebView view(configuration);
    // Added after the view was built, yet expected in its script list, so the view must not work
    // from a snapshot taken at construction.
    configuration.userContentController->addUserScript({"second();", UserScriptInjectionTime::atDocumentEnd, false});
    // The evaluator computes nothing: "fail()" gives an error and any other text gives "2".
    view.setScriptEvaluator([](const std::string& script) {
        return script == "fail()"
            ? ScriptResult(unexpected(javaScriptError(JavaScriptErrorCode::exceptionOccurred, "ReferenceError")))
            : ScriptResult("2");
    });
    std::vector<ScriptResult> results;
    // The completions capture results by reference, so they have to run while this test's frame is
    // alive.
    view.evaluateJavaScript("1 + 1", [&](const ScriptResult& r) { results.push_back(r); });
    view.evaluateJavaScript("fail()", [&](const ScriptResult& r) { results.push_back(r); });
    view.evaluateJavaScript("noCompletion()");
    EXPECT_TRUE(results.empty()) << "completions must not run inside evaluateJavaScript";
    ASSERT_TRUE(MainLoop::runUntil([&] { return results.size() == 2; }, 5s));
    EXPECT_EQ(results[0].value_or("<error>"), "2");
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error(),
              (Error{"platform.JavaScriptError", static_cast<long>(JavaScriptErrorCode::exceptionOccurred),
                     "ReferenceError"}));
    // A script is recorded even when it fails or has no completion, in the order of the calls.
    EXPECT_EQ(view.evaluatedScripts(), (std::vector<std::string>{"1 + 1", "fail()", "noCompletion()"}));
    ASSERT_EQ(view.userScripts().size(), 2u);
    EXPECT_EQ(view.userScripts()[1].source, "second();");
}

} // namespace
