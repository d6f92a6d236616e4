/*
 * Turns the native view's policy, load and resource signals into questions and reports for the
 * owner. A navigation decision is wrapped so that it can be answered later, given a target frame,
 * and passed to the delegate through ask(); an allowed sub-frame navigation leaves a guess behind.
 * While guesses exist, a main-frame start is held back until its main resource names the URL, and
 * then it is reported, asked about again or stopped. The flags shared between the handlers keep
 * the reports in order, with the start before the commit or failure, and silence the load that was
 * stopped here.
 */
#include "Platform/Gtk/GtkWebViewNavigation.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Gtk/GtkLoadError.h"
#include "Platform/Gtk/GtkNavigationAction.h"
#include "Platform/Gtk/SubFrameNavigations.h"
#include "Platform/Web/FrameAnnouncements.h"

#include <algorithm>
#include <utility>

namespace platform::gtk {

namespace {

// What the request fetches, as its "Sec-Fetch-Dest" header says: WebKit's redirected
// requests carry it, the first request of a navigation not yet.
std::optional<std::string> fetchDestination(WebKitURIRequest* request)
{
    // The headers may be null, as for a request that is not HTTP; the destination is then unknown,
    // not an error.
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    return destination ? std::optional<std::string>(destination) : std::nullopt;
}

} // namespace

// A decision WebKit waits on, answered once. Dropped unanswered (the view went
// away before its delegate answered) it is ignored.
class GtkWebView::NavigationSignals::HeldDecision {
public:
    // The added reference keeps the decision answerable after the signal handler has returned.
    explicit HeldDecision(WebKitPolicyDecision* decision) : decision_(addRef, decision) {}
    // Does nothing once an answer was given, because answer() empties the pointer.
    ~HeldDecision() { answer(NavigationPolicy::cancel); }
    HeldDecision(const HeldDecision&) = delete;
    HeldDecision& operator=(const HeldDecision&) = delete;

    void answer(NavigationPolicy policy)
    {
        if (!decision_)
            return;
        if (policy == NavigationPolicy::allow)
            webkit_policy_decision_use(decision_.get());
        else
            webkit_policy_decision_ignore(decision_.get());
        // Letting go of the decision also marks it as answered, so a second call has no effect.
        decision_.reset();
    }

private:
    GObjectPtr<WebKitPolicyDecision> decision_;
};

std::shared_ptr<GtkWebView::NavigationSignals> GtkWebView::NavigationSignals::connect(GtkWebView& owner)
{
    // Created with new because the constructor is private and out of reach for make_shared. It
    // must be owned by a shared_ptr before any signal arrives, as the handlers use
    // weak_from_this().
    std::shared_ptr<NavigationSignals> signals(new NavigationSignals(owner));
    NavigationSignals* self = signals.get();
    g_signal_connect(owner.view_.get(), "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    NavigationSignals* self) -> gboolean {
                         // TRUE tells WebKit that the answer comes from here, possibly after this
                         // handler returns; FALSE leaves the decision to WebKit's default.
                         switch (type) {
                         case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
                             self->decideNavigation(decision);
                             return TRUE;
                         case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                             self->decideNewWindow(decision);
                             return TRUE;
                         case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
                             return self->decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
                         }
                         return FALSE;
                     }),
                     self);
    g_signal_connect(
        owner.view_.get(), "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, NavigationSignals* self) { self->loadChanged(event); }),
        self);
    g_signal_connect(owner.view_.get(), "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                    NavigationSignals* self) {
                         // The view takes a main-frame main resource as its own before it tells.
                         if (resource == webkit_web_view_get_main_resource(view))
                             self->mainResourceRequested(webkit_uri_request_get_uri(request));
                     }),
                     self);
    g_signal_connect(owner.view_.get(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, char*, GError* error,
                                    NavigationSignals* self) -> gboolean {
                         self->loadFailed(event, error);
                         return TRUE; // no WebKit error page
                     }),
                     self);
    g_signal_connect(owner.view_.get(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, NavigationSignals* self) {
                         self->webProcessTerminated();
                     }),
                     self);
    return signals;
}

// The handlers hold a bare pointer to this object, so they must go with it. This reads the owner's
// native view, which is why GtkWebView's destructor resets navigation_ before view_.
GtkWebView::NavigationSignals::~NavigationSignals() { g_signal_handlers_disconnect_by_data(owner_.view_.get(), this); }

// Finds the target frame in one of three ways before asking: a redirect by what it fetches, a load
// the view started itself by its URL, and anything else by SubFrameNavigations, whose result comes
// through a callback.
void GtkWebView::NavigationSignals::decideNavigation(WebKitPolicyDecision* decision)
{
    WebKitNavigationAction* native =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationAction action = navigationActionFrom(native, TargetFrame::mainFrame);
    auto held = std::make_shared<HeldDecision>(decision);
    if (webkit_navigation_action_is_redirect(native)) {
        action.targetFrame =
            redirectTarget(fetchDestination(webkit_navigation_action_get_request(native)), mainFrameProvisional_);
        ask(action, held);
    } else if (expectedLoad_ == action.url) {
        // Used up by the first match, so a later navigation to the same URL, perhaps by a frame,
        // is classified like any other.
        expectedLoad_.reset();
        ask(action, held);
    } else {
        // The callback shares the held decision. If the view is gone by the time it runs, or it is
        // dropped without running, the last reference goes and the decision is ignored.
        owner_.subFrameNavigations_->classify(owner_.view_.get(), action.url, action.navigationType,
                                              [weak = weak_from_this(), action, held](TargetFrame target) mutable {
                                                  action.targetFrame = target;
                                                  if (auto self = weak.lock())
                                                      self->ask(action, held);
                                              });
    }
}

void GtkWebView::NavigationSignals::decideNewWindow(WebKitPolicyDecision* decision)
{
    WebKitNavigationAction* native =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    ask(navigationActionFrom(native, TargetFrame::none), std::make_shared<HeldDecision>(decision));
}

bool GtkWebView::NavigationSignals::decideResponse(WebKitResponsePolicyDecision* decision)
{
    if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        // The flag stays set here; loadFailed clears it when the cancellation arrives.
        if (!stoppedMainFrameLoad_)
            return false;
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return true;
    }
    // A sub-frame's answer: the guess for it was right.
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    // Removes one guess at most: if two frames were allowed to load the same URL, the first answer
    // leaves the other's guess in place. A null URI matches none.
    auto guess = std::find_if(subFrameGuesses_.begin(), subFrameGuesses_.end(),
                              [&](const SubFrameGuess& guess) { return uri && guess.url == uri; });
    if (guess != subFrameGuesses_.end())
        subFrameGuesses_.erase(guess);
    return false;
}

void GtkWebView::NavigationSignals::ask(const NavigationAction& action, const std::shared_ptr<HeldDecision>& decision)
{
    // Works whether the delegate answers at once or later. The decision is answered even if this
    // object has gone by then; only the bookkeeping in allowed() needs it alive.
    owner_.decidePolicy(action, [weak = weak_from_this(), action, decision](NavigationPolicy policy) {
        decision->answer(policy);
        if (auto self = weak.lock(); self && policy == NavigationPolicy::allow)
            self->allowed(action);
    });
}

void GtkWebView::NavigationSignals::allowed(const NavigationAction& action)
{
    // One guess per navigation, even for one URL: a frame's answer settles only its own.
    if (action.targetFrame == TargetFrame::subFrame)
        subFrameGuesses_.push_back({action.url, action.navigationType});
    else // allowed in the main frame, so it may load there whatever the guesses say
        std::erase_if(subFrameGuesses_, [&](const SubFrameGuess& guess) { return guess.url == action.url; });
}

void GtkWebView::NavigationSignals::loadChanged(WebKitLoadEvent event)
{
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        // Each start wipes the previous load's failure, which would otherwise suppress this load's
        // finished report.
        loadFailed_ = false;
        mainFrameProvisional_ = true;
        // Which URL this is WebKit tells only with its main resource, next.
        if (subFrameGuesses_.empty())
            owner_.reportProvisionalNavigationStarted();
        else
            startUnreported_ = true;
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    case WEBKIT_LOAD_COMMITTED:
        // If the start is still held at the commit, it is reported now, so the owner never hears
        // of a commit without its start.
        reportHeldStart();
        mainFrameProvisional_ = false;
        // The frames of the earlier page are gone with it.
        subFrameGuesses_.clear();
        owner_.reportNavigationCommitted();
        break;
    case WEBKIT_LOAD_FINISHED:
        mainFrameProvisional_ = false;
        // The finished event also follows a failed load, which has already been reported as failed
        // or was stopped on purpose.
        if (!loadFailed_)
            owner_.reportNavigationFinished();
        break;
    }
}

void GtkWebView::NavigationSignals::reportHeldStart()
{
    // Clears the flag while reading it, so a held start is reported once however many paths lead
    // here.
    if (std::exchange(startUnreported_, false))
        owner_.reportProvisionalNavigationStarted();
}

void GtkWebView::NavigationSignals::mainResourceRequested(const char* uri)
{
    // With no start on hold there is nothing to check, as when no guesses existed at the start.
    if (!startUnreported_)
        return;
    std::string url = uri ? uri : "";
    auto guess = std::find_if(subFrameGuesses_.begin(), subFrameGuesses_.end(),
                              [&](const SubFrameGuess& guess) { return guess.url == url; });
    // No guess has this URL, so the load was not taken for a sub-frame's and needs no second
    // question.
    if (guess == subFrameGuesses_.end()) {
        reportHeldStart();
        return;
    }
    // The navigation type is copied before the erase, which invalidates the iterator.
    NavigationAction action{url, TargetFrame::mainFrame, guess->navigationType};
    subFrameGuesses_.erase(guess);

    // It was the main frame's after all: ask again. An answer that comes later
    // than this call finds the load stopped; allowing it then loads the URL anew.
    struct Verdict {
        bool inCall = true;
        std::optional<NavigationPolicy> policy;
    };
    // Shared with the callback, which may run long after this function has returned.
    auto verdict = std::make_shared<Verdict>();
    // Two cases: an answer given during the call is only noted and acted on below. One given later
    // finds the load stopped, so allow starts it again through loadUrl, which marks the URL as
    // expected and thus as the main frame's, while cancel needs nothing more.
    owner_.decidePolicy(action, [weak = weak_from_this(), verdict, url](NavigationPolicy policy) {
        if (verdict->inCall) {
            verdict->policy = policy;
            return;
        }
        if (auto self = weak.lock(); self && policy == NavigationPolicy::allow)
            self->owner_.loadUrl(url);
    });
    verdict->inCall = false;
    // An empty policy, meaning no answer yet, does not equal allow, so an undecided load is
    // stopped just like a cancelled one.
    if (verdict->policy == NavigationPolicy::allow) {
        reportHeldStart();
        return;
    }
    // Dropped without a report; otherwise loadFailed would announce the start of a load that is to
    // stay silent.
    startUnreported_ = false;
    // Set before the stop, so it is in place whenever the cancellation comes back, even from
    // within that call.
    stoppedMainFrameLoad_ = true;
    webkit_web_view_stop_loading(owner_.view_.get());
}

void GtkWebView::NavigationSignals::loadFailed(WebKitLoadEvent event, const GError* error)
{
    mainFrameProvisional_ = false;
    // Set ahead of the early return below, so the finished event of a load stopped here is not
    // reported either.
    loadFailed_ = true;
    // Only a cancellation is swallowed; a load that fails for another reason is reported even
    // while the flag is set.
    if (stoppedMainFrameLoad_ && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        stoppedMainFrameLoad_ = false;
        return;
    }
    reportHeldStart();
    // The second argument is true when the load failed before its commit: a failure after
    // "started" or "redirected" gives true, one after "committed" gives false.
    owner_.reportNavigationFailed(loadErrorFrom(error), event != WEBKIT_LOAD_COMMITTED);
}

void GtkWebView::NavigationSignals::webProcessTerminated()
{
    // No main-frame load is under way once the process has ended, and redirectTarget must not be
    // told otherwise for a later redirect.
    mainFrameProvisional_ = false;
    owner_.reportWebContentProcessTerminated();
}

} // namespace platform::gtk
