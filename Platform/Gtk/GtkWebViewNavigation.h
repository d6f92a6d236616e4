#pragma once

// A GtkWebView's navigations on WebKitGTK: "decide-policy" becomes the navigation
// delegate's decision (held until it answers), "load-changed", "load-failed" and
// "web-process-terminated" the load reports. WebKit's own error page is never
// shown: a failed load leaves the view as it was, as the runtime expects.
//
// Which frame a navigation targets comes from SubFrameNavigations, except for the
// loads the view starts itself (the main frame's) and for redirects (by what their
// request fetches, FrameAnnouncements.h). A navigation taken for a
// sub-frame's is checked once more by the engine: should the main frame request
// its URL as its main resource ("resource-load-started" for the view's main
// resource, which comes right after the start and is the first word of the URL:
// the view's URI stays the old page's until the commit), the delegate is asked
// again, now for the main frame, and the start is held back until then. When it
// cancels, the load stops before its answer is used, so the earlier page stays
// and neither the start nor the stop is reported. (The request has gone out by
// then.)

#include "Platform/Gtk/GtkWebView.h"

#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::gtk {

class GtkWebView::NavigationSignals : public std::enable_shared_from_this<NavigationSignals> {
public:
    // Listens to the owner's native view until destroyed.
    static std::shared_ptr<NavigationSignals> connect(GtkWebView& owner);
    ~NavigationSignals();
    NavigationSignals(const NavigationSignals&) = delete;
    NavigationSignals& operator=(const NavigationSignals&) = delete;

    // The view itself starts loading this URL (as WebKit spells it): the next
    // decision for it is the main frame's.
    void expectLoad(const std::string& url) { expectedLoad_ = url; }

private:
    class HeldDecision;
    struct SubFrameGuess {
        std::string url;
        NavigationType navigationType;
    };

    explicit NavigationSignals(GtkWebView& owner) : owner_(owner) {}

    void decideNavigation(WebKitPolicyDecision* decision);
    void decideNewWindow(WebKitPolicyDecision* decision);
    // True when the answer is ours (a stopped main-frame load's); else WebKit's.
    bool decideResponse(WebKitResponsePolicyDecision* decision);
    void ask(const NavigationAction& action, const std::shared_ptr<HeldDecision>& decision);
    void allowed(const NavigationAction& action);

    void loadChanged(WebKitLoadEvent event);
    void mainResourceRequested(const char* uri);
    void reportHeldStart();
    void loadFailed(WebKitLoadEvent event, const GError* error);
    void webProcessTerminated();

    GtkWebView& owner_;
    std::optional<std::string> expectedLoad_;
    // Between a main-frame start and its commit or failure.
    bool mainFrameProvisional_ = false;
    // The current main-frame load failed: WebKit's "finished" that follows is not news.
    bool loadFailed_ = false;
    // Allowed navigations taken for a sub-frame's, until the engine shows whose they were.
    std::vector<SubFrameGuess> subFrameGuesses_;
    // A main-frame start waits for its URL (there are guesses to check it against).
    bool startUnreported_ = false;
    // A main-frame load stopped here (see above), until its cancellation comes back.
    bool stoppedMainFrameLoad_ = false;
};

} // namespace platform::gtk
