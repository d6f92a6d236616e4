#pragma once

// A web view that runs no JavaScript. It records what the runtime does to it and
// lets a test play the page and the engine: post a message, start a scheme
// request, answer script evaluations, ask for a navigation decision, report load
// events, crash the content process. Its user scripts and message handlers are
// those of the configuration's user-content controller at the moment they are
// asked for.

#include "Platform/Threads/Guarded.h"
#include "Platform/Web/WebView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::headless {

// A scheme request's answer as the handler gave it. Answers may come from any thread.
class RecordedSchemeTask final : public SchemeTask {
public:
    explicit RecordedSchemeTask(SchemeRequest request) : request_(std::move(request)) {}

    const SchemeRequest& request() const override { return request_; }
    void didReceiveResponse(const SchemeResponse& response) override;
    void didReceiveData(SharedBytes data) override;
    void didFinish() override;
    void didFail(const Error& error) override;

    // The engine gave up on the request; later answers are ignored.
    void markStopped();

    bool isComplete() const;
    std::optional<SchemeResponse> response() const;
    Bytes body() const;
    std::optional<Error> failure() const;

private:
    struct Answer {
        std::optional<SchemeResponse> response;
        Bytes body;
        std::optional<Error> failure;
        bool finished = false;
        bool stopped = false;
        // Whether the handler may still answer: nothing ended the task yet.
        bool open() const { return !finished && !stopped && !failure; }
    };

    SchemeRequest request_;
    Guarded<Answer> answer_;
};

class HeadlessWebView final : public WebView {
public:
    using ScriptEvaluator = std::function<ScriptResult(const std::string& script)>;
    // A delegate's answer: set when it is given, which may be after the call asking.
    template <typename Answer>
    using PendingAnswer = std::shared_ptr<const std::optional<Answer>>;

    explicit HeadlessWebView(WebViewConfiguration configuration);

    void loadUrl(const std::string& url) override;
    void reload() override { ++reloadCount_; }
    void stopLoading() override { ++stopLoadingCount_; }
    std::string url() const override;
    // No history of its own: a test says whether there is a page to go back to.
    bool canGoBack() const override { return canGoBack_; }
    void setCanGoBack(bool canGoBack) { canGoBack_ = canGoBack; }
    // Records the script; the completion runs on the main queue with the
    // evaluator's answer (by default every script evaluates to undefined).
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion = {}) override;
    void setInspectable(bool inspectable) override { inspectable_ = inspectable; }
    bool isInspectable() const override { return inspectable_; }
    // HeadlessWebCookieStore::shared(), as it is at each call.
    std::shared_ptr<WebCookieStore> cookieStore() const override;
    void becomeFirstResponder() override { firstResponder_ = true; }
    bool isFirstResponder() const override { return firstResponder_; }

    // ---- what the runtime did ----
    const WebViewConfiguration& configuration() const { return configuration_; }
    const std::vector<std::string>& loadedUrls() const { return loadedUrls_; }
    int reloadCount() const { return reloadCount_; }
    int stopLoadingCount() const { return stopLoadingCount_; }
    const std::vector<std::string>& evaluatedScripts() const { return evaluatedScripts_; }
    const std::vector<UserScript>& userScripts() const;

    // ---- acting as the page ----
    // The page's alert(), confirm() and prompt(): the answer reaches `answered` when
    // the UI delegate gives it (without a delegate at once: confirm false, prompt null).
    void alertFromPage(const std::string& message, std::function<void()> answered);
    void confirmFromPage(const std::string& message, std::function<void(bool)> answered);
    void promptFromPage(const std::string& prompt, const std::string& defaultText,
                        std::function<void(std::optional<std::string>)> answered);
    // A script the page fails on is answered with javaScriptError(...), the domain
    // and codes the WebKitGTK view reports.
    void setScriptEvaluator(ScriptEvaluator evaluator) { evaluator_ = std::move(evaluator); }
    // False when no live handler of that name is registered (the page's post goes nowhere).
    bool postMessage(const std::string& handlerName, const std::string& bodyJson);
    // nullptr when no handler serves the URL's scheme.
    std::shared_ptr<RecordedSchemeTask> startSchemeTask(SchemeRequest request);
    void stopSchemeTask(const std::shared_ptr<RecordedSchemeTask>& task);

    // ---- acting as the engine ----
    // Asks the navigation delegate (without one: allowed at once).
    PendingAnswer<NavigationPolicy> navigate(const NavigationAction& action);
    // The main frame's load: started, its answer arriving (which ends the time-out
    // of loadRequest), finished or failed before or after that.
    void startProvisionalNavigation() { reportProvisionalNavigationStarted(); }
    void commitNavigation() { reportNavigationCommitted(); }
    void finishNavigation() { reportNavigationFinished(); }
    void failProvisionalNavigation(const Error& error) { reportNavigationFailed(error, true); }
    void failNavigation(const Error& error) { reportNavigationFailed(error, false); }
    void terminateWebContentProcess() { reportWebContentProcessTerminated(); }
    // A new-window request the navigation delegate allowed.
    void requestNewWindow(const NavigationAction& action) { askToCreateWebView(action); }
    PendingAnswer<PermissionDecision> requestMediaCapturePermission(const std::string& origin, MediaCaptureType type);
    PendingAnswer<PermissionDecision> requestDeviceOrientationAndMotionPermission(const std::string& origin);

private:
    std::shared_ptr<SchemeHandler> handlerFor(const std::string& url) const;

    WebViewConfiguration configuration_;
    std::string url_;
    std::vector<std::string> loadedUrls_;
    std::vector<std::string> evaluatedScripts_;
    ScriptEvaluator evaluator_;
    bool inspectable_ = false;
    bool firstResponder_ = false;
    int reloadCount_ = 0;
    bool canGoBack_ = false;
    int stopLoadingCount_ = 0;
};

} // namespace platform::headless
