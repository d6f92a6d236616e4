/*
 * Passes what an engine reports on to the weakly held delegates and adds a load time-out on top.
 * loadRequest() arms one timer; a commit, finish or failure disarms it, otherwise loadTimedOut()
 * stops the load and reports the error itself. From then on swallowCancellation_ and timedOutUrl_
 * keep the engine's late reports of that dead load from the delegate. Setters store the new value
 * before calling the backend's hook.
 */
#include "Platform/Web/WebView.h"

#include "Platform/Net/UrlError.h"

namespace platform {

namespace {

bool isCancellation(const Error& error)
{
    return error.domain == urlErrorDomain && error.code == static_cast<long>(UrlErrorCode::cancelled);
}

} // namespace

// The timer's callback holds a bare this, so it must be cancelled before the view goes.
WebView::~WebView() { stopLoadTimer(); }

void WebView::loadRequest(const std::string& url, std::chrono::milliseconds timeout)
{
    // Cleared before loading, or a retry of the URL that timed out would be turned away in
    // decidePolicy().
    timedOutUrl_.reset();
    loadUrl(url);
    stopLoadTimer();
    loadTimer_ = Dispatch::after(timeout, [this] { loadTimedOut(); });
}

void WebView::stopLoadTimer()
{
    if (loadTimer_)
        loadTimer_->cancel();
    loadTimer_.reset();
}

void WebView::loadTimedOut()
{
    loadTimer_.reset();
    // Stopped first: the delegate may well start another load (an error page).
    swallowCancellation_ = true;
    // A load the engine has not begun yet (its decision still pending, its process
    // still starting) is not stopped by stopLoading(): it is turned away when it
    // comes.
    timedOutUrl_ = url();
    // A backend may report the cancellation within this very call, so both marks are set by now.
    stopLoading();
    if (auto delegate = navigationDelegate())
        delegate->didFailProvisionalNavigation(*this, urlError(UrlErrorCode::timedOut));
}

void WebView::setOpaque(bool opaque)
{
    opaque_ = opaque;
    appearanceChanged();
}

void WebView::setBackgroundColor(std::optional<Color> color)
{
    backgroundColor_ = color;
    appearanceChanged();
}

void WebView::setCustomUserAgent(std::optional<std::string> userAgent)
{
    customUserAgent_ = std::move(userAgent);
    customUserAgentChanged();
}

void WebView::setScrollView(const ScrollViewSettings& settings)
{
    // Compared before the old settings are overwritten.
    bool backgroundChanged = settings.backgroundColor != scrollView_.backgroundColor;
    scrollView_ = settings;
    scrollViewChanged();
    if (backgroundChanged)
        appearanceChanged();
}

void WebView::decidePolicy(const NavigationAction& action, std::function<void(NavigationPolicy)> apply)
{
    // Refuses one main-frame navigation without asking the delegate. The mark is cleared first, so
    // a later try at the same URL goes through.
    if (timedOutUrl_ && action.targetFrame == TargetFrame::mainFrame && action.url == *timedOutUrl_) {
        timedOutUrl_.reset();
        apply(NavigationPolicy::cancel);
        return;
    }
    NavigationDecisionHandler handler(std::move(apply), NavigationPolicy::allow);
    if (auto delegate = navigationDelegate())
        delegate->decidePolicyForNavigationAction(*this, action, std::move(handler));
    else
        handler(NavigationPolicy::allow);
}

void WebView::reportProvisionalNavigationStarted()
{
    // The timed-out load has begun after all. swallowCancellation_ stays set here, so the
    // cancellation this stop brings is kept quiet too.
    if (timedOutUrl_ && url() == *timedOutUrl_) {
        timedOutUrl_.reset();
        stopLoading();
        return;
    }
    // A cancellation still to come belonged to the load that timed out; this one is new.
    swallowCancellation_ = false;
    if (auto delegate = navigationDelegate())
        delegate->didStartProvisionalNavigation(*this);
}

void WebView::reportNavigationCommitted() { stopLoadTimer(); }

void WebView::reportNavigationFinished()
{
    // Done before the delegate is told: it may call loadRequest() from there, and that new timer
    // must survive.
    stopLoadTimer();
    if (auto delegate = navigationDelegate())
        delegate->didFinishNavigation(*this);
}

void WebView::reportNavigationFailed(const Error& error, bool provisional)
{
    stopLoadTimer();
    // Swallows a single cancellation; another kind of error, even right after a time-out, still
    // goes to the delegate.
    if (swallowCancellation_ && isCancellation(error)) {
        swallowCancellation_ = false;
        return;
    }
    auto delegate = navigationDelegate();
    if (!delegate)
        return;
    if (provisional)
        delegate->didFailProvisionalNavigation(*this, error);
    else
        delegate->didFailNavigation(*this, error);
}

void WebView::reportWebContentProcessTerminated()
{
    if (auto delegate = navigationDelegate())
        delegate->webContentProcessDidTerminate(*this);
}

void WebView::askToCreateWebView(const NavigationAction& action)
{
    if (auto delegate = uiDelegate())
        delegate->createWebView(action);
}

void WebView::askMediaCapturePermission(const std::string& origin, MediaCaptureType type,
                                        std::function<void(PermissionDecision)> apply)
{
    // With no live delegate the handler is dropped unanswered when this function returns, which
    // denies through its second argument.
    PermissionDecisionHandler handler(std::move(apply), PermissionDecision::deny);
    if (auto delegate = uiDelegate())
        delegate->requestMediaCapturePermission(origin, type, std::move(handler));
}

void WebView::askDeviceOrientationAndMotionPermission(const std::string& origin,
                                                      std::function<void(PermissionDecision)> apply)
{
    PermissionDecisionHandler handler(std::move(apply), PermissionDecision::deny);
    if (auto delegate = uiDelegate())
        delegate->requestDeviceOrientationAndMotionPermission(origin, std::move(handler));
}

} // namespace platform
