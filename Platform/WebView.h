#pragma once

// The system web view as the runtime sees it. Backends: a WebKitGTK web view
// (Platform/Gtk) and a recording stand-in that a test acts on as the page would
// (Platform/Headless).

#include "Platform/Application.h"
#include "Platform/Error.h"
#include "Platform/PropertyValue.h"
#include "Platform/SharedBytes.h"
#include "Platform/UserContentController.h"
#include "Platform/WebCookieStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SchemeRequest {
    std::string url;
    std::string method = "GET";
    std::map<std::string, std::string> headers;
    Bytes body;
};

// An HTTP answer (status and header fields), or a plain one that tells the engine
// only the MIME type and the length, as a file on disk would.
struct SchemeResponse {
    int statusCode = 200;
    std::map<std::string, std::string> headers;
    // The URL the page sees as the answer's; the request's own when absent. (The GTK
    // backend cannot show another one: its answers always carry the request's URL.)
    std::optional<std::string> url;
    bool isPlain = false;
    std::string mimeType;        // plain answers
    std::int64_t expectedLength = -1; // plain answers; -1 when unknown

    static SchemeResponse plain(std::string mimeType, std::int64_t expectedLength)
    {
        SchemeResponse response;
        response.isPlain = true;
        response.mimeType = std::move(mimeType);
        response.expectedLength = expectedLength;
        return response;
    }
};

// One request of the page to a registered URL scheme. Answer it once: a response,
// any number of data chunks and a finish, or a failure. Calls after the answer is
// complete, or after the engine stopped the task, are ignored.
class SchemeTask {
public:
    virtual ~SchemeTask() = default;
    virtual const SchemeRequest& request() const = 0;
    virtual void didReceiveResponse(const SchemeResponse& response) = 0;
    virtual void didReceiveData(SharedBytes data) = 0;
    virtual void didFinish() = 0;
    virtual void didFail(const Error& error) = 0;
};

class SchemeHandler {
public:
    virtual ~SchemeHandler() = default;
    virtual void startTask(const std::shared_ptr<SchemeTask>& task) = 0;
    virtual void stopTask(const std::shared_ptr<SchemeTask>& task) = 0;
};

// Everything fixed when a web view is created.
struct WebViewConfiguration {
    // Scheme name (without ":") to its handler. Registered before the first view exists.
    std::map<std::string, std::shared_ptr<SchemeHandler>> schemeHandlers;
    // The scripts and message handlers of the view's pages. Views created from copies
    // of one configuration share it; a view given none gets a fresh empty one.
    std::shared_ptr<UserContentController> userContentController = std::make_shared<UserContentController>();
};

// Every backend reports a failed script evaluation in this domain with one of these
// codes. The codes are stable: callers log them and tests compare them.
inline const std::string javaScriptErrorDomain = "platform.JavaScriptError";

enum class JavaScriptErrorCode : long {
    // The script threw; the message is the exception's text.
    exceptionOccurred = 4,
    // The script's result has no JSON form (a function, a symbol, a cyclic object).
    resultTypeUnsupported = 5,
};

inline Error javaScriptError(JavaScriptErrorCode code, std::string message)
{
    return Error{javaScriptErrorDomain, static_cast<long>(code), std::move(message)};
}

// The result of a script evaluation as JSON text ("null" for undefined), or the error.
struct ScriptResult {
    std::optional<std::string> json;
    std::optional<Error> error;
};

// Answers the page's alert(), confirm() and prompt(). Each completion must be called
// once, on the main thread; the page's script waits until it is. Called at once (in
// the call itself) the answer is synchronous, as the page sees it anyway.
class WebViewUIDelegate {
public:
    virtual ~WebViewUIDelegate() = default;
    virtual void runJavaScriptAlert(const std::string& message, std::function<void()> completion) = 0;
    virtual void runJavaScriptConfirm(const std::string& message, std::function<void(bool)> completion) = 0;
    // nullopt answers as a cancelled prompt (the page gets null).
    virtual void runJavaScriptPrompt(const std::string& prompt, const std::string& defaultText,
                                     std::function<void(std::optional<std::string>)> completion) = 0;
};

class WebView : public View {
public:
    using ScriptCompletion = std::function<void(const ScriptResult&)>;

    // Main thread only.
    virtual void loadUrl(const std::string& url) = 0;
    virtual std::string url() const = 0;
    virtual void evaluateJavaScript(const std::string& script, ScriptCompletion completion = {}) = 0;
    // Whether a developer may open the web inspector on the view's pages. Off by default.
    virtual void setInspectable(bool inspectable) = 0;
    virtual bool isInspectable() const = 0;
    // The cookie store of the view's website data, which every view of the process
    // shares; nullptr for a view that keeps no cookies.
    virtual std::shared_ptr<WebCookieStore> cookieStore() const { return nullptr; }
    // Held weakly. Without a live delegate the page's dialogs are answered at once
    // as if dismissed: confirm() false, prompt() null; nothing is shown.
    void setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
    std::shared_ptr<WebViewUIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

private:
    std::weak_ptr<WebViewUIDelegate> uiDelegate_;
};

} // namespace platform
