/*
 * Plays a web view in memory: calls from the runtime are recorded, and calls made in the name of
 * the page or the engine are passed on to the handlers and delegates. A scheme request goes from
 * startSchemeTask to the handler for its URL's scheme, which answers through the
 * RecordedSchemeTask; the task keeps the answers under a lock and drops those that come out of
 * order or after its end. Policy and permission questions go through the base class and return a
 * box that stays empty until the answer arrives.
 */
#include "Platform/Headless/HeadlessWebView.h"

#include "Platform/Headless/HeadlessWebCookieStore.h"
#include "Platform/Threads/Dispatch.h"

namespace platform::headless {

// ---- RecordedSchemeTask ----

void RecordedSchemeTask::didReceiveResponse(const SchemeResponse& response)
{
    auto answer = answer_.lock();
    // Only the first response is kept; a second one changes nothing.
    if (answer->open() && !answer->response)
        answer->response = response;
}

void RecordedSchemeTask::didReceiveData(SharedBytes data)
{
    auto answer = answer_.lock();
    // A chunk that arrives before the response is dropped, not held back. Accepted chunks are
    // joined in order of arrival.
    if (answer->open() && answer->response)
        answer->body.insert(answer->body.end(), data.data(), data.data() + data.size());
}

void RecordedSchemeTask::didFinish()
{
    auto answer = answer_.lock();
    // Finishing needs a response first, whereas didFail() is accepted without one.
    if (!answer->stopped && !answer->failure && answer->response)
        answer->finished = true;
}

void RecordedSchemeTask::didFail(const Error& error)
{
    auto answer = answer_.lock();
    if (answer->open())
        answer->failure = error;
}

void RecordedSchemeTask::markStopped() { answer_.lock()->stopped = true; }

bool RecordedSchemeTask::isComplete() const
{
    auto answer = answer_.lock();
    // A stopped task is not complete unless it finished or failed before the stop.
    return answer->finished || answer->failure.has_value();
}

std::optional<SchemeResponse> RecordedSchemeTask::response() const { return answer_.lock()->response; }

// The copy is made under the lock, so data arriving later does not change what the caller holds.
Bytes RecordedSchemeTask::body() const { return answer_.lock()->body; }

std::optional<Error> RecordedSchemeTask::failure() const { return answer_.lock()->failure; }

// ---- HeadlessWebView ----

HeadlessWebView::HeadlessWebView(WebViewConfiguration configuration) : configuration_(std::move(configuration))
{
    // userScripts() and postMessage() use the controller without a null check, so one must exist
    // from here on.
    if (!configuration_.userContentController)
        configuration_.userContentController = std::make_shared<UserContentController>();
}

void HeadlessWebView::loadUrl(const std::string& url)
{
    url_ = url;
    loadedUrls_.push_back(url);
}

std::string HeadlessWebView::url() const { return url_; }

std::shared_ptr<WebCookieStore> HeadlessWebView::cookieStore() const { return HeadlessWebCookieStore::shared(); }

void HeadlessWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion)
{
    evaluatedScripts_.push_back(script);
    if (!completion)
        return;
    // The evaluator runs at once on the calling thread, and only when someone wants the result;
    // just the completion is queued. A later setScriptEvaluator() therefore does not alter this
    // answer.
    ScriptResult result = evaluator_ ? evaluator_(script) : ScriptResult("null");
    Dispatch::main().async([completion = std::move(completion), result] { completion(result); });
}

const std::vector<UserScript>& HeadlessWebView::userScripts() const
{
    return configuration_.userContentController->userScripts();
}

bool HeadlessWebView::postMessage(const std::string& handlerName, const std::string& bodyJson)
{
    auto handler = configuration_.userContentController->scriptMessageHandler(handlerName);
    if (!handler)
        return false;
    handler->didReceiveScriptMessage(ScriptMessage{handlerName, bodyJson});
    return true;
}

std::shared_ptr<SchemeHandler> HeadlessWebView::handlerFor(const std::string& url) const
{
    auto colon = url.find(':');
    if (colon == std::string::npos)
        return nullptr;
    auto found = configuration_.schemeHandlers.find(url.substr(0, colon));
    return found == configuration_.schemeHandlers.end() ? nullptr : found->second;
}

std::shared_ptr<RecordedSchemeTask> HeadlessWebView::startSchemeTask(SchemeRequest request)
{
    auto handler = handlerFor(request.url);
    if (!handler)
        return nullptr;
    // The handler shares ownership of the task, so it may answer during startTask() or after this
    // method has returned.
    auto task = std::make_shared<RecordedSchemeTask>(std::move(request));
    handler->startTask(task);
    return task;
}

void HeadlessWebView::stopSchemeTask(const std::shared_ptr<RecordedSchemeTask>& task)
{
    // Marked before the handler hears of it, so an answer given from inside stopTask() is already
    // ignored. The task must not be null.
    task->markStopped();
    if (auto handler = handlerFor(task->request().url))
        handler->stopTask(task);
}

void HeadlessWebView::alertFromPage(const std::string& message, std::function<void()> answered)
{
    if (auto delegate = uiDelegate())
        delegate->runJavaScriptAlert(message, std::move(answered));
    else
        answered();
}

void HeadlessWebView::confirmFromPage(const std::string& message, std::function<void(bool)> answered)
{
    if (auto delegate = uiDelegate())
        delegate->runJavaScriptConfirm(message, std::move(answered));
    else
        answered(false);
}

void HeadlessWebView::promptFromPage(const std::string& prompt, const std::string& defaultText,
                                     std::function<void(std::optional<std::string>)> answered)
{
    if (auto delegate = uiDelegate())
        delegate->runJavaScriptPrompt(prompt, defaultText, std::move(answered));
    else
        answered(std::nullopt);
}

// ---- acting as the engine ----

namespace {

// An answer box and the call that fills it.
template <typename Answer>
std::pair<std::shared_ptr<std::optional<Answer>>, std::function<void(Answer)>> answerBox()
{
    // The closure shares ownership of the box, so an answer may still come after the caller has
    // dropped its own pointer. A second answer would overwrite the first.
    auto box = std::make_shared<std::optional<Answer>>();
    return {box, [box](Answer answer) { *box = answer; }};
}

} // namespace

HeadlessWebView::PendingAnswer<NavigationPolicy> HeadlessWebView::navigate(const NavigationAction& action)
{
    auto [box, fill] = answerBox<NavigationPolicy>();
    // If the answer is given during this call, the box is already filled on return.
    decidePolicy(action, fill);
    return box;
}

HeadlessWebView::PendingAnswer<PermissionDecision>
HeadlessWebView::requestMediaCapturePermission(const std::string& origin, MediaCaptureType type)
{
    auto [box, fill] = answerBox<PermissionDecision>();
    askMediaCapturePermission(origin, type, fill);
    return box;
}

HeadlessWebView::PendingAnswer<PermissionDecision>
HeadlessWebView::requestDeviceOrientationAndMotionPermission(const std::string& origin)
{
    auto [box, fill] = answerBox<PermissionDecision>();
    askDeviceOrientationAndMotionPermission(origin, fill);
    return box;
}

} // namespace platform::headless
