#pragma once

// The system web view as the runtime sees it. Backends: a WebKitGTK web view
// (Platform/Gtk) and a recording stand-in that a test acts on as the page would
// (Platform/Headless).

#include "Platform/App/Application.h"
#include "Platform/App/Color.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/Result.h"
#include "Platform/Base/SharedBytes.h"
#include "Platform/Store/PropertyValue.h"
#include "Platform/Threads/Dispatch.h"
#include "Platform/Web/ScrollViewSettings.h"
#include "Platform/Web/UserContentController.h"
#include "Platform/Web/WebCookieStore.h"
#include "Platform/Web/WebViewNavigation.h"
#include "Platform/Web/WebViewUIDelegate.h"

#include <chrono>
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
    std::string mimeType; // plain answers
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

// How pages are laid out: as on a phone, as on a desktop, or as the device suits.
enum class ContentMode { recommended, mobile, desktop };

// Everything fixed when a web view is created. The defaults are the desktop
// engine's own.
struct WebViewConfiguration {
    // Scheme name (without ":") to its handler. Registered before the first view exists.
    std::map<std::string, std::shared_ptr<SchemeHandler>> schemeHandlers;
    // The scripts and message handlers of the view's pages. Views created from copies
    // of one configuration share it; a view given none gets a fresh empty one.
    std::shared_ptr<UserContentController> userContentController = std::make_shared<UserContentController>();

    // Whether video may play inside the page rather than only full screen.
    bool allowsInlineMediaPlayback = true;
    // Whether media waits for a user gesture before it plays.
    bool mediaPlaybackRequiresUserAction = false;
    // Whether an element may go full screen (requestFullscreen()).
    bool elementFullscreenEnabled = true;
    // Added, after one space, to the engine's user agent; empty adds nothing. A
    // custom user agent (WebView::setCustomUserAgent) replaces both.
    std::string applicationNameForUserAgent;
    // Kept for the runtime; a desktop engine has no app-bound domains (GTK: no form).
    bool limitsNavigationsToAppBoundDomains = false;
    // Kept for the runtime; a desktop engine always lays pages out for the desktop
    // (GTK: no form; the user agent stays the engine's).
    ContentMode preferredContentMode = ContentMode::recommended;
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
using ScriptResult = Result<std::string>;

// The web view. What the runtime sets on it (opacity, colours, user agent, scroll
// view, focus flags) is kept here whatever the backend can show; a backend hears
// each change through the protected hooks and applies what its engine has a form
// for. Backends report what their engine does through the protected report calls,
// which pass it on to the delegates, so both backends answer alike. Main thread only.
class WebView : public View {
public:
    using ScriptCompletion = std::function<void(const ScriptResult&)>;

    static constexpr std::chrono::milliseconds defaultLoadTimeout{std::chrono::seconds(60)};

    ~WebView() override;

    // ---- loading ----
    // Starts loading the URL, waiting as long as the engine does.
    virtual void loadUrl(const std::string& url) = 0;
    // Loads the URL and gives up when no answer to it has begun to arrive within
    // the time-out: the load stops and the navigation delegate hears
    // didFailProvisionalNavigation with the URL domain's timed-out error. Redirects
    // and the page's own resources are not timed. (WebKitGTK waits forever for a
    // scheme task that never answers, so the timer is ours.)
    void loadRequest(const std::string& url, std::chrono::milliseconds timeout = defaultLoadTimeout);
    // Loads the current page again.
    virtual void reload() {}
    // Stops the main frame's load in progress (the delegate hears it fail, cancelled).
    virtual void stopLoading() {}
    virtual std::string url() const = 0;
    // Whether the view's history holds a page before the current one.
    virtual bool canGoBack() const { return false; }

    virtual void evaluateJavaScript(const std::string& script, ScriptCompletion completion = {}) = 0;
    // Whether a developer may open the web inspector on the view's pages. Off by default.
    virtual void setInspectable(bool inspectable) = 0;
    virtual bool isInspectable() const = 0;
    // The cookie store of the view's website data, which every view of the process
    // shares; nullptr for a view that keeps no cookies.
    virtual std::shared_ptr<WebCookieStore> cookieStore() const { return nullptr; }

    // ---- delegates, held weakly ----
    void setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
    std::shared_ptr<WebViewUIDelegate> uiDelegate() const { return uiDelegate_.lock(); }
    // Without a live one every navigation is allowed.
    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate)
    {
        navigationDelegate_ = std::move(delegate);
    }
    std::shared_ptr<WebViewNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }

    // ---- appearance ----
    // An opaque view paints its background colour under the page; a view that is
    // not opaque paints nothing there, so what lies behind it shows.
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque);
    // nullopt: the engine's own (white).
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    // Replaces the whole user agent, the configuration's application name too.
    const std::optional<std::string>& customUserAgent() const { return customUserAgent_; }
    void setCustomUserAgent(std::optional<std::string> userAgent);
    const ScrollViewSettings& scrollView() const { return scrollView_; }
    void setScrollView(const ScrollViewSettings& settings);
    // Whether pressing a link shows a preview of its page. On by default.
    bool allowsLinkPreview() const { return allowsLinkPreview_; }
    void setAllowsLinkPreview(bool allows) { allowsLinkPreview_ = allows; }

    // ---- focus ----
    // Gives the view the keyboard focus.
    virtual void becomeFirstResponder() {}
    virtual bool isFirstResponder() const { return false; }
    // Whether script-driven focus needs the user's touch to raise the on-screen
    // keyboard; absent until someone sets it. Kept for the runtime's keyboard
    // handling (a desktop has no on-screen keyboard to hold back).
    std::optional<bool> keyboardShouldRequireUserInteraction() const { return keyboardShouldRequireUserInteraction_; }
    void setKeyboardShouldRequireUserInteraction(std::optional<bool> required)
    {
        keyboardShouldRequireUserInteraction_ = required;
    }

protected:
    // ---- changes a backend applies ----
    // Opacity or background colour (the view's or its scroll view's).
    virtual void appearanceChanged() {}
    virtual void customUserAgentChanged() {}
    virtual void scrollViewChanged() {}

    // ---- what the engine reports, passed on to the delegates ----
    // Asks the navigation delegate; `apply` gets the answer once, on the main thread.
    void decidePolicy(const NavigationAction& action, std::function<void(NavigationPolicy)> apply);
    void reportProvisionalNavigationStarted();
    // The answer to the main frame's request has begun to arrive: the time-out of
    // loadRequest no longer applies.
    void reportNavigationCommitted();
    void reportNavigationFinished();
    void reportNavigationFailed(const Error& error, bool provisional);
    void reportWebContentProcessTerminated();
    void askToCreateWebView(const NavigationAction& action);
    void askMediaCapturePermission(const std::string& origin, MediaCaptureType type,
                                   std::function<void(PermissionDecision)> apply);
    void askDeviceOrientationAndMotionPermission(const std::string& origin,
                                                 std::function<void(PermissionDecision)> apply);

private:
    void stopLoadTimer();
    void loadTimedOut();

    std::weak_ptr<WebViewUIDelegate> uiDelegate_;
    std::weak_ptr<WebViewNavigationDelegate> navigationDelegate_;
    bool opaque_ = true;
    std::optional<Color> backgroundColor_;
    std::optional<std::string> customUserAgent_;
    ScrollViewSettings scrollView_;
    bool allowsLinkPreview_ = true;
    std::optional<bool> keyboardShouldRequireUserInteraction_;
    std::shared_ptr<WorkItem> loadTimer_;
    // After a time-out stopped the load, the engine's own report of the
    // cancellation is not passed on (the time-out was reported instead).
    bool swallowCancellation_ = false;
    // The URL of the load that timed out, while the engine may still begin it.
    std::optional<std::string> timedOutUrl_;
};

} // namespace platform
