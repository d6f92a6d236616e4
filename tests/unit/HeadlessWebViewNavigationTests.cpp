// The simulated web view as the engine's stand-in: navigation decisions, load
// reports and their time-out, new windows and permissions reach the delegates as
// the WebKitGTK view delivers them.

#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Threads/Dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::headless;
using namespace std::chrono_literals;

namespace {

// Upper bound for waits on the main loop; reached only when a test fails.
constexpr auto deadline = 5s;
// Short enough to expire within a test, and far below the deadline.
constexpr std::chrono::milliseconds shortTimeout{20};

const NavigationAction outsideLink{"https://example.com/page", TargetFrame::mainFrame, NavigationType::linkActivated};

// Writes down every callback as a line; answers decisions as told.
class RecordingNavigationDelegate final : public WebViewNavigationDelegate {
public:
    // How a decision is answered: at once with either policy, never (drop lets the handler die
    // unanswered), or later through a stored copy (keep).
    enum class Answering { allow, cancel, drop, keep };

    void decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action,
                                         NavigationDecisionHandler decisionHandler) override
    {
        views.push_back(&webView);
        actions.push_back(action);
        switch (answering) {
        case Answering::allow:
            decisionHandler(NavigationPolicy::allow);
            break;
        case Answering::cancel:
            decisionHandler(NavigationPolicy::cancel);
            break;
        case Answering::drop:
            break;
        case Answering::keep:
            // The copy outlives this call, which keeps the decision open until a test calls it or
            // clears the list.
            kept.push_back(decisionHandler);
            break;
        }
    }
    void didStartProvisionalNavigation(WebView& webView) override { record(webView, "start"); }
    void didFinishNavigation(WebView& webView) override { record(webView, "finish"); }
    void didFailNavigation(WebView& webView, const Error& error) override { record(webView, "fail", &error); }
    void didFailProvisionalNavigation(WebView& webView, const Error& error) override
    {
        record(webView, "fail provisional", &error);
        // Runs after the event is recorded and while the view is still reporting, so a test can
        // start another load from inside the callback.
        if (onProvisionalFailure)
            onProvisionalFailure(webView);
    }
    void webContentProcessDidTerminate(WebView& webView) override { record(webView, "terminated"); }

    Answering answering = Answering::allow;
    // Gains an entry for decisions as well as for load events, so it can be longer than either
    // actions or events.
    std::vector<WebView*> views;
    std::vector<NavigationAction> actions;
    std::vector<NavigationDecisionHandler> kept;
    std::vector<std::string> events;
    std::function<void(WebView&)> onProvisionalFailure;

private:
    // Makes one line per event, adding domain and code for an error: code 7 in test.domain becomes
    // "fail test.domain 7".
    void record(WebView& webView, const std::string& event, const Error* error = nullptr)
    {
        views.push_back(&webView);
        events.push_back(error ? event + " " + error->domain + " " + std::to_string(error->code) : event);
    }
};

class HeadlessWebViewNavigation : public testing::Test {
protected:
    HeadlessWebViewNavigation() { view.setNavigationDelegate(delegate); }

    // The line that record() writes for a time-out, built from the constants so that the tests
    // need not repeat the code.
    std::string timedOut() const
    {
        return "fail provisional " + std::string(urlErrorDomain) + " " +
            std::to_string(static_cast<long>(UrlErrorCode::timedOut));
    }

    // The fixture owns the delegate, as the view does not keep it alive. Declared before the view,
    // it is also destroyed after it.
    std::shared_ptr<RecordingNavigationDelegate> delegate = std::make_shared<RecordingNavigationDelegate>();
    HeadlessWebView view{WebViewConfiguration{}};
};

// With drop, the last copy of the handler is destroyed without a call, and that alone settles the
// decision as allow.
TEST_F(HeadlessWebViewNavigation, TheDelegatesAnswerIsTheDecisionAndAnUnansweredOneAllows)
{
    using Answering = RecordingNavigationDelegate::Answering;
    struct Case {
        Answering answering;
        NavigationPolicy expected;
    };
    for (const auto& c :
         {Case{Answering::allow, NavigationPolicy::allow}, Case{Answering::cancel, NavigationPolicy::cancel},
          Case{Answering::drop, NavigationPolicy::allow}}) {
        delegate->answering = c.answering;
        // navigate() returns a pointer to an optional policy. These answers are settled by the
        // time it returns, so no main loop is run; an open decision would be empty and fail the
        // comparison.
        EXPECT_EQ(*view.navigate(outsideLink), c.expected);
    }
    // One question for each of the three cases, the dropped one included.
    ASSERT_EQ(delegate->actions.size(), 3u);
    EXPECT_EQ(delegate->actions[0], outsideLink);
    EXPECT_EQ(delegate->views[0], &view);
}

// Covers both ends of a kept handler: the decision stays empty while a copy exists, and the
// fallback for unanswered handlers stays silent once an answer was given.
TEST_F(HeadlessWebViewNavigation, ADecisionKeptForLaterIsOpenUntilTheDelegateAnswers)
{
    delegate->answering = RecordingNavigationDelegate::Answering::keep;
    auto answer = view.navigate(outsideLink);
    EXPECT_FALSE(answer->has_value());

    delegate->kept.front()(NavigationPolicy::cancel);
    EXPECT_EQ(*answer, NavigationPolicy::cancel);
    // Destroys the stored handler. The fallback would turn cancel into allow if it did not know of
    // the earlier answer.
    delegate->kept.clear();
    EXPECT_EQ(*answer, NavigationPolicy::cancel) << "a later fallback must not overwrite the answer";
}

// Both delegates would cancel, so an allow can only come from the view having nobody to ask.
TEST_F(HeadlessWebViewNavigation, WithoutALiveDelegateEverythingIsAllowedAndNothingIsReported)
{
    delegate->answering = RecordingNavigationDelegate::Answering::cancel;
    auto released = std::make_shared<RecordingNavigationDelegate>();
    released->answering = RecordingNavigationDelegate::Answering::cancel;
    // Replaces the fixture's delegate, which must hear nothing from here on.
    view.setNavigationDelegate(released);
    // Ends the delegate's life while it is still set on the view; the calls below must neither
    // reach it nor go back to the previous one.
    released.reset();

    EXPECT_EQ(*view.navigate(outsideLink), NavigationPolicy::allow);
    view.startProvisionalNavigation();
    view.terminateWebContentProcess();
    EXPECT_TRUE(delegate->actions.empty());
    EXPECT_TRUE(delegate->events.empty());
}

// Plays three loads: one that finishes, one that fails before commit and one that fails after it.
// The two failures reach different delegate methods, told apart by "fail provisional" and "fail".
TEST_F(HeadlessWebViewNavigation, LoadEventsReachTheDelegateInOrderWithTheirErrors)
{
    view.startProvisionalNavigation();
    view.commitNavigation();
    view.finishNavigation();
    view.startProvisionalNavigation();
    view.failProvisionalNavigation(urlError(UrlErrorCode::cannotFindHost));
    view.startProvisionalNavigation();
    view.commitNavigation();
    view.failNavigation({"test.domain", 7, "broke"});
    view.terminateWebContentProcess();

    // Commits leave no line here, since the delegate does not record them. The -1003 is the code
    // of cannotFindHost.
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"start", "finish", "start", "fail provisional platform.url -1003", "start",
                                        "fail test.domain 7", "terminated"}));
    for (WebView* reported : delegate->views)
        EXPECT_EQ(reported, &view);
}

// The time-out is reported by the view itself, so the engine's cancellation of the stopped load
// would be a second report of the same failure and is swallowed once.
TEST_F(HeadlessWebViewNavigation, ALoadWhoseAnswerNeverBeginsTimesOutOnceAndIsStopped)
{
    // Only asks for the load. No start is simulated, so the time-out will be the sole event.
    view.loadRequest("keelson://localhost/slow", shortTimeout);
    ASSERT_TRUE(MainLoop::runUntil([&] { return !delegate->events.empty(); }, deadline));
    EXPECT_EQ(delegate->events, std::vector<std::string>{timedOut()});
    // The view stopped the load on its own; the test never asks for it.
    EXPECT_EQ(view.stopLoadingCount(), 1);
    EXPECT_EQ(view.loadedUrls(), std::vector<std::string>{"keelson://localhost/slow"});

    // The engine's own word on the load it was told to stop is old news...
    view.failProvisionalNavigation(urlError(UrlErrorCode::cancelled));
    EXPECT_EQ(delegate->events.size(), 1u);
    // ...but only that one: the next cancellation is reported.
    view.failProvisionalNavigation(urlError(UrlErrorCode::cancelled));
    EXPECT_EQ(delegate->events.size(), 2u);
}

// If the stop came after the report, it would hit the error page that the delegate loads from
// inside its callback.
TEST_F(HeadlessWebViewNavigation, ATimeOutStopsTheLoadBeforeTheDelegateHearsSoItsErrorPageLoads)
{
    std::optional<int> stopsWhenHeard;
    delegate->onProvisionalFailure = [&](WebView& webView) {
        // Read inside the callback, as a count read afterwards could not show which came first.
        stopsWhenHeard = view.stopLoadingCount();
        // Given no time-out of its own, so the default applies and cannot expire during this test.
        webView.loadRequest("keelson://localhost/error.html");
    };
    view.loadRequest("keelson://localhost/slow", shortTimeout);
    ASSERT_TRUE(MainLoop::runUntil([&] { return stopsWhenHeard.has_value(); }, deadline));
    EXPECT_EQ(*stopsWhenHeard, 1);
    EXPECT_EQ(view.stopLoadingCount(), 1) << "the error page's load goes on";
    EXPECT_EQ(view.loadedUrls(),
              (std::vector<std::string>{"keelson://localhost/slow", "keelson://localhost/error.html"}));
}

// Three views end their short time-out in different ways: by a commit, by another load and by a
// failure. A fourth, the clock, lets its own run out and so shows when the others would have
// fired.
TEST_F(HeadlessWebViewNavigation, AnAnswerBeginningOrAnotherLoadEndsTheTimeOut)
{
    // Each view's time-out is as short as the clock's and started earlier, so any
    // that still runs fires before the clock does.
    HeadlessWebView committed{WebViewConfiguration{}};
    HeadlessWebView replaced{WebViewConfiguration{}};
    HeadlessWebView failed{WebViewConfiguration{}};
    HeadlessWebView clock{WebViewConfiguration{}};
    // All views report to one delegate, so a stray time-out from any of them would add a line to
    // the list checked at the end.
    for (auto* other : {&committed, &replaced, &failed, &clock})
        other->setNavigationDelegate(delegate);

    committed.loadRequest("keelson://localhost/a", shortTimeout);
    committed.commitNavigation();
    replaced.loadRequest("keelson://localhost/b", shortTimeout);
    // Must outlast the wait: were this time-out short too, a stop could come from the second load
    // and hide whether the first one's had ended.
    replaced.loadRequest("keelson://localhost/c"); // the default, a minute
    failed.loadRequest("keelson://localhost/d", shortTimeout);
    failed.failProvisionalNavigation(urlError(UrlErrorCode::cannotConnectToHost));
    // Started last, so that its time-out is due no earlier than the others'.
    clock.loadRequest("keelson://localhost/clock", shortTimeout);

    ASSERT_TRUE(MainLoop::runUntil([&] { return clock.stopLoadingCount() == 1; }, deadline));
    // Runs what is still queued, so that a late time-out would show before the counts are read.
    MainLoop::drain();
    EXPECT_EQ(committed.stopLoadingCount(), 0);
    EXPECT_EQ(replaced.stopLoadingCount(), 0);
    EXPECT_EQ(failed.stopLoadingCount(), 0);
    // The -1004 is the failure reported for d, and the time-out is the clock's. Nothing comes from
    // the committed or the replaced load.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"fail provisional platform.url -1004", timedOut()}));
}

// A time-out that outlived its view would call into a destroyed object. The clock view again
// proves that enough time has passed.
TEST_F(HeadlessWebViewNavigation, AViewGoneBeforeItsTimeOutHearsNothing)
{
    auto doomed = std::make_unique<HeadlessWebView>(WebViewConfiguration{});
    doomed->setNavigationDelegate(delegate);
    doomed->loadRequest("keelson://localhost/slow", shortTimeout);
    doomed.reset();
    // Has no delegate, so its own time-out leaves the event list empty and any line must come from
    // the destroyed view.
    HeadlessWebView clock{WebViewConfiguration{}};
    clock.loadRequest("keelson://localhost/clock", shortTimeout);
    ASSERT_TRUE(MainLoop::runUntil([&] { return clock.stopLoadingCount() == 1; }, deadline));
    MainLoop::drain();
    EXPECT_TRUE(delegate->events.empty());
}

// Grants the camera and writes down new windows.
class RecordingUIDelegate final : public WebViewUIDelegate {
public:
    // Only notes the request; no view is made or returned.
    void createWebView(const NavigationAction& action) override { newWindows.push_back(action); }
    void requestMediaCapturePermission(const std::string& origin, MediaCaptureType type,
                                       PermissionDecisionHandler decisionHandler) override
    {
        // Writes the type as its number, so the expected line depends on the order of the
        // enumerators.
        asked.push_back("media " + origin + " " + std::to_string(static_cast<int>(type)));
        decisionHandler(PermissionDecision::grant);
    }

    std::vector<NavigationAction> newWindows;
    std::vector<std::string> asked;
};

// Leaves every question to the interface's defaults.
class DefaultUIDelegate final : public WebViewUIDelegate {};

// Asks the same view under three conditions: no delegate, one that overrides nothing, and one that
// grants media capture. The first two must both deny.
TEST(HeadlessWebViewRequests, NewWindowsAndPermissionsGoToTheUIDelegateAndAreDeniedWithoutOne)
{
    HeadlessWebView view{WebViewConfiguration{}};
    const std::string origin = "keelson://localhost";
    const NavigationAction popup{"https://example.com/", TargetFrame::none, NavigationType::linkActivated};

    // As with navigate(), the result is a pointer to an optional, already filled when the call
    // returns.
    EXPECT_EQ(*view.requestMediaCapturePermission(origin, MediaCaptureType::camera), PermissionDecision::deny);
    EXPECT_EQ(*view.requestDeviceOrientationAndMotionPermission(origin), PermissionDecision::deny);
    view.requestNewWindow(popup); // nobody to ask: nothing happens

    auto defaults = std::make_shared<DefaultUIDelegate>();
    view.setUIDelegate(defaults);
    EXPECT_EQ(*view.requestMediaCapturePermission(origin, MediaCaptureType::microphone), PermissionDecision::deny);
    EXPECT_EQ(*view.requestDeviceOrientationAndMotionPermission(origin), PermissionDecision::deny);

    auto recording = std::make_shared<RecordingUIDelegate>();
    view.setUIDelegate(recording);
    EXPECT_EQ(*view.requestMediaCapturePermission(origin, MediaCaptureType::cameraAndMicrophone),
              PermissionDecision::grant);
    // Denied even now: the recording delegate does not override this question, so the interface's
    // default still answers it.
    EXPECT_EQ(*view.requestDeviceOrientationAndMotionPermission(origin), PermissionDecision::deny);
    view.requestNewWindow(popup);
    // One entry only, as the microphone question went to the earlier delegate. The 2 is
    // cameraAndMicrophone.
    EXPECT_EQ(recording->asked, std::vector<std::string>{"media keelson://localhost 2"});
    EXPECT_EQ(recording->newWindows, std::vector<NavigationAction>{popup});
}

// Reads the starting values, sets new ones and reads them back. Opacity and link previews start
// true and are set to false, so a setter that did nothing would be noticed.
TEST(HeadlessWebViewSettings, StartsAsThePhonesWebViewAndKeepsWhatTheRuntimeSets)
{
    HeadlessWebView view{WebViewConfiguration{}};
    EXPECT_TRUE(view.isOpaque());
    EXPECT_FALSE(view.backgroundColor());
    EXPECT_FALSE(view.customUserAgent());
    EXPECT_EQ(view.scrollView(), ScrollViewSettings{});
    EXPECT_TRUE(view.allowsLinkPreview());
    EXPECT_FALSE(view.keyboardShouldRequireUserInteraction().has_value()) << "absent until someone sets it";
    EXPECT_FALSE(view.isFirstResponder());

    // Changed as one value and handed over whole; the comparison below covers the entire struct.
    ScrollViewSettings scroll;
    scroll.bounces = false;
    scroll.scrollEnabled = false;
    scroll.pinchZoomEnabled = false;
    scroll.contentInsetAdjustment = ContentInsetAdjustment::never;
    scroll.backgroundColor = Color{0, 0, 1, 1};
    view.setOpaque(false);
    view.setBackgroundColor(Color{1, 0, 0, 1});
    view.setCustomUserAgent("Agent/1");
    view.setScrollView(scroll);
    view.setAllowsLinkPreview(false);
    view.setKeyboardShouldRequireUserInteraction(false);
    view.becomeFirstResponder();
    // Only counted here, with no delegate set to hear of a load.
    view.reload();

    EXPECT_FALSE(view.isOpaque());
    EXPECT_EQ(view.backgroundColor(), (Color{1, 0, 0, 1}));
    EXPECT_EQ(view.customUserAgent(), "Agent/1");
    EXPECT_EQ(view.scrollView(), scroll);
    EXPECT_FALSE(view.allowsLinkPreview());
    // Compares the held value. Testing the optional as a condition would tell only whether it is
    // set, and false differs here from the unset state checked at the start.
    EXPECT_EQ(view.keyboardShouldRequireUserInteraction(), false);
    EXPECT_TRUE(view.isFirstResponder());
    EXPECT_EQ(view.reloadCount(), 1);
}

} // namespace
