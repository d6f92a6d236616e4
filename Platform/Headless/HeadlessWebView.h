#pragma once

// A web view that runs no JavaScript. It records what the runtime does to it and
// lets a test play the page: post a message, start a scheme request, answer
// script evaluations. Its user scripts and message handlers are those of the
// configuration's user-content controller at the moment they are asked for.

#include "Platform/WebView.h"

#include <functional>
#include <memory>
#include <mutex>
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
    SchemeRequest request_;
    mutable std::mutex mutex_;
    std::optional<SchemeResponse> response_;
    Bytes body_;
    std::optional<Error> failure_;
    bool finished_ = false;
    bool stopped_ = false;
};

class HeadlessWebView final : public WebView {
public:
    using ScriptEvaluator = std::function<ScriptResult(const std::string& script)>;

    explicit HeadlessWebView(WebViewConfiguration configuration);

    void loadUrl(const std::string& url) override;
    std::string url() const override;
    // Records the script; the completion runs on the main queue with the
    // evaluator's answer (by default every script evaluates to undefined).
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion = {}) override;
    void setInspectable(bool inspectable) override { inspectable_ = inspectable; }
    bool isInspectable() const override { return inspectable_; }
    // HeadlessWebCookieStore::shared(), as it is at each call.
    std::shared_ptr<WebCookieStore> cookieStore() const override;

    // ---- what the runtime did ----
    const std::vector<std::string>& loadedUrls() const { return loadedUrls_; }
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

private:
    std::shared_ptr<SchemeHandler> handlerFor(const std::string& url) const;

    WebViewConfiguration configuration_;
    std::string url_;
    std::vector<std::string> loadedUrls_;
    std::vector<std::string> evaluatedScripts_;
    ScriptEvaluator evaluator_;
    bool inspectable_ = false;
};

} // namespace platform::headless
