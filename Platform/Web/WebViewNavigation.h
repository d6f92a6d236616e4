#pragma once

// Navigations of a web view: the action the engine asks about, the answer, and the
// delegate that hears how each main-frame load goes.

#include "Platform/Base/Error.h"
#include "Platform/Web/DecisionHandler.h"

#include <string>

namespace platform {

class WebView;

enum class NavigationType { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };

// Where the new document goes. A new-window request has no target frame.
enum class TargetFrame { mainFrame, subFrame, none };

struct NavigationAction {
    // The request's URL; empty when the request has none.
    std::string url;
    TargetFrame targetFrame = TargetFrame::mainFrame;
    NavigationType navigationType = NavigationType::other;

    bool operator==(const NavigationAction&) const = default;
};

enum class NavigationPolicy { cancel, allow };

// Answer once. A handler dropped without an answer allows the navigation.
using NavigationDecisionHandler = DecisionHandler<NavigationPolicy>;

// Every callback comes on the main thread. The load events concern the main frame
// only; frames inside the page load without a word.
class WebViewNavigationDelegate {
public:
    virtual ~WebViewNavigationDelegate() = default;

    // Every navigation of any frame, and every new-window request, before it
    // starts. The answer may come later, from any thread.
    virtual void decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action,
                                                 NavigationDecisionHandler decisionHandler) = 0;
    // The main frame began loading a new document.
    virtual void didStartProvisionalNavigation(WebView&) {}
    virtual void didFinishNavigation(WebView&) {}
    // The load failed after its document had begun to show.
    virtual void didFailNavigation(WebView&, const Error&) {}
    // The load failed before its document arrived (the earlier page stays).
    virtual void didFailProvisionalNavigation(WebView&, const Error&) {}
    // The process running the pages ended (crashed, out of memory, or stopped); the
    // view shows nothing until it loads again.
    virtual void webContentProcessDidTerminate(WebView&) {}
};

} // namespace platform
