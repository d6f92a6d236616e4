// Application events as notifications: the names table, the application-delegate
// proxy (opened URLs, continued activities, lastURL), the class-level entry points,
// the status-bar tap hook, and the notification router with its weak handlers.

#include "Keelson/Events/KELApplicationDelegateProxy.h"
#include "Keelson/Events/KELBridge.h"
#include "Keelson/Events/KELNotificationRouter.h"
#include "Keelson/Events/KELNotifications.h"
#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/KeelsonBridge.h"
#include "Keelson/Log/KELLog.h"
#include "Keelson/Web/WebViewDelegationHandler.h"
#include "Platform/App/NotificationCenter.h"
#include "tests/support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace keelson;
using platform::PropertyDictionary;
using platform::Url;
using testing_support::printedBy;

namespace {

// The parse result is dereferenced without a check, so only text that is a valid URL may be
// passed.
Url url(const char* text) { return *Url::parse(text); }

// Every runtime notification posted on the default centre while the fixture lives.
class PostedNotifications : public testing::Test {
protected:
    void SetUp() override
    {
        // Registered without a queue, so posted is filled before the posting call returns and a
        // test can read it at once. The block captures this while the default centre lives on, so
        // TearDown has to remove it before the fixture is destroyed.
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::nullopt, [this](const platform::Notification& notification) {
                // Searching backwards from position 0 can only match at the start, which makes
                // this a prefix test. A name such as tmpViewControllerAppeared is therefore not
                // recorded.
                if (notification.name.rfind("Keelson", 0) == 0)
                    posted.push_back(notification);
            });
    }
    void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(token_); }

    // Keeps the order of posting and any repeats, so a test can compare the whole sequence,
    // including that nothing extra was posted.
    std::vector<std::string> postedNames() const
    {
        std::vector<std::string> names;
        for (const auto& notification : posted)
            names.push_back(notification.name);
        return names;
    }

    // Copies that include the object, so a payload can still be examined after the post that
    // carried it is over.
    std::vector<platform::Notification> posted;

private:
    platform::ObserverToken token_ = 0;
};

TEST(NotificationNames, RawValuesMapToTheirNamesAndNothingElse)
{
    // The position in this list is the raw value: 0 is the open-URL notification and 5 the
    // navigation policy one. Reordering the list or the enumeration breaks the match.
    const std::vector<std::string> expected{
        "KeelsonOpenURLNotification",
        "KeelsonOpenUniversalLinkNotification",
        "KeelsonContinueActivityNotification",
        "KeelsonDidRegisterForRemoteNotificationsNotification",
        "KeelsonDidFailToRegisterForRemoteNotificationsNotification",
        "KeelsonDecidePolicyForNavigationActionNotification",
    };
    for (int raw = 0; raw < static_cast<int>(expected.size()); ++raw) {
        auto notification = notificationFromRawValue(raw);
        ASSERT_TRUE(notification) << raw;
        // Checks the way back too, so that a value accepted by the conversion cannot turn into a
        // different enumerator.
        EXPECT_EQ(static_cast<int>(*notification), raw);
        EXPECT_EQ(notificationName(*notification), expected[static_cast<std::size_t>(raw)]);
    }
    // -1 and 6 are the nearest values on either side of the valid range 0 to 5.
    for (int invalid : {-1, 6, 7, 100})
        EXPECT_FALSE(notificationFromRawValue(invalid)) << invalid;
}

TEST(NotificationNames, OtherNamesAndTheOnesOtherPartsUseComeFromTheOneTable)
{
    EXPECT_EQ(KELNotificationName::statusBarTapped, "KeelsonStatusBarTappedNotification");
    EXPECT_EQ(KELNotificationName::viewDidAppear, "KeelsonViewDidAppear");
    EXPECT_EQ(KELNotificationName::tmpViewControllerAppeared, "tmpViewControllerAppeared");
    // Addresses are compared, not text: a second string with the same characters would fail,
    // because these names have to refer to the very object in the table.
    EXPECT_EQ(&decidePolicyForNavigationActionNotification, &KELNotificationName::decidePolicyForNavigationAction);
    EXPECT_EQ(&viewDidAppearNotification, &KELNotificationName::viewDidAppear);
    EXPECT_EQ(&tmpViewControllerAppearedNotification, &KELNotificationName::tmpViewControllerAppeared);

    // A set drops duplicates, so a clash shows up as a smaller size: four names here and six by
    // raw value make ten only if no two are equal.
    std::set<std::string> all{KELNotificationName::statusBarTapped, KELNotificationName::viewDidAppear,
                              KELNotificationName::tmpViewControllerAppeared, KELNotificationName::legacyOpenURL};
    for (int raw = 0; raw <= 5; ++raw)
        all.insert(notificationName(*notificationFromRawValue(raw)));
    EXPECT_EQ(all.size(), 10u) << "every name is distinct";
}

using ApplicationDelegateProxy = PostedNotifications;

TEST_F(ApplicationDelegateProxy, OpeningAUrlPostsTheRuntimeThenTheLegacyNotificationAndRemembersIt)
{
    KELApplicationDelegateProxy proxy;
    // Non-empty options, so that the comparison below can tell passed-on options from a default
    // dictionary.
    const PropertyDictionary options{{"sourceApplication", std::string("org.example.browser")}};

    EXPECT_TRUE(proxy.openURL(platform::Application::shared(), url("mygame://level/3?from=mail"), options));

    ASSERT_EQ(postedNames(),
              (std::vector<std::string>{"KeelsonOpenURLNotification", KELNotificationName::legacyOpenURL}));
    // The two notifications carry different payloads: the runtime one a dictionary with url and
    // options, the legacy one the bare Url. A cast to a reference throws if the stored type is
    // another, so these lines check the type as well as the value.
    const auto& object = std::any_cast<const KELNotificationDictionary&>(posted[0].object);
    EXPECT_EQ(object.size(), 2u);
    EXPECT_EQ(std::any_cast<const Url&>(object.at("url")), url("mygame://level/3?from=mail"));
    EXPECT_EQ(std::any_cast<const PropertyDictionary&>(object.at("options")), options);
    EXPECT_EQ(std::any_cast<const Url&>(posted[1].object), url("mygame://level/3?from=mail"));
    EXPECT_EQ(proxy.lastURL(), url("mygame://level/3?from=mail"));

    // A later URL replaces the remembered one; no history is kept.
    EXPECT_TRUE(proxy.openURL(platform::Application::shared(), url("mygame://other"), {}));
    EXPECT_EQ(proxy.lastURL(), url("mygame://other"));
}

TEST_F(ApplicationDelegateProxy, OnlyAWebBrowsingActivityWithAPageUrlIsTakenAsAUniversalLink)
{
    // The first two rows each miss one condition: a page URL with the wrong activity type, then
    // the right type with no URL. Only the third row meets both.
    struct Case {
        const char* name;
        KELUserActivity activity;
        bool taken;
    } cases[] = {
        {"another type", {"org.example.handoff", url("https://game.example/a")}, false},
        {"browsing without a URL", {KELUserActivity::browsingWebType, std::nullopt}, false},
        {"browsing with a URL", {KELUserActivity::browsingWebType, url("https://game.example/promo?c=7")}, true},
    };
    for (const auto& [name, activity, taken] : cases) {
        SCOPED_TRACE(name);
        posted.clear();
        KELApplicationDelegateProxy proxy;
        // Gives the proxy a known last URL, so that a refused activity can be seen to leave it
        // alone. Opening it posts two notifications, which the clear after it drops so that only
        // those of the activity are counted.
        proxy.openURL(platform::Application::shared(), url("mygame://before"), {});
        posted.clear();
        bool restorationCalled = false;

        EXPECT_EQ(proxy.continueUserActivity(platform::Application::shared(), activity,
                                             [&](const auto&) { restorationCalled = true; }),
                  taken);

        // Holds for the accepted activity as well: the restoration handler is not used in any of
        // the rows.
        EXPECT_FALSE(restorationCalled);
        // A refusal must have no side effects, neither a notification nor a change of the last
        // URL.
        if (!taken) {
            EXPECT_TRUE(posted.empty());
            EXPECT_EQ(proxy.lastURL(), url("mygame://before"));
            continue;
        }
        // Unlike an opened URL, a universal link has no legacy notification after it, and its
        // dictionary holds only the url.
        ASSERT_EQ(postedNames(), std::vector<std::string>{"KeelsonOpenUniversalLinkNotification"});
        const auto& object = std::any_cast<const KELNotificationDictionary&>(posted[0].object);
        EXPECT_EQ(object.size(), 1u);
        EXPECT_EQ(std::any_cast<const Url&>(object.at("url")), activity.webpageURL);
        EXPECT_EQ(proxy.lastURL(), activity.webpageURL);
    }
}

using BridgeEntryPoints = PostedNotifications;

TEST_F(BridgeEntryPoints, ForwardToTheSharedProxy)
{
    // The shared proxy, unlike the local ones above, may still hold a URL from earlier use, so a
    // known one is opened before anything is compared.
    EXPECT_TRUE(KELBridge::handleOpenUrl(url("mygame://entry"), {}));
    EXPECT_EQ(KELBridge::getLastUrl(), url("mygame://entry"));
    EXPECT_EQ(KELApplicationDelegateProxy::shared().lastURL(), url("mygame://entry"));

    // A refused activity between two accepted calls: the last URL stays at the entry one, and the
    // list at the end shows no notification for it.
    EXPECT_FALSE(KELBridge::handleContinueActivity({"org.example.handoff", url("https://game.example/x")}, {}));
    EXPECT_EQ(KELBridge::getLastUrl(), url("mygame://entry"));
    EXPECT_TRUE(
        KELBridge::handleContinueActivity({KELUserActivity::browsingWebType, url("https://game.example/x")}, {}));
    EXPECT_EQ(KELBridge::getLastUrl(), url("https://game.example/x"));

    // Three names from three calls: two for the opened URL, none for the refused activity, one for
    // the accepted link.
    EXPECT_EQ(postedNames(),
              (std::vector<std::string>{"KeelsonOpenURLNotification", KELNotificationName::legacyOpenURL,
                                        "KeelsonOpenUniversalLinkNotification"}));
}

TEST_F(BridgeEntryPoints, StatusBarTapPostsFirstThenRunsTheSystemHandlingOnceHoweverOftenWrapped)
{
    const auto notification = KELBridge::statusBarTappedNotification();
    EXPECT_EQ(notification.name, "KeelsonStatusBarTappedNotification");
    EXPECT_FALSE(notification.object.has_value());

    std::vector<std::string> order;
    // A separate observer that writes to the same list as the system action, because the fixture's
    // own list could not show which of the two came first.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        KELNotificationName::statusBarTapped, [&](const platform::Notification&) { order.push_back("posted"); });
    // Wrapped twice on purpose. If wrapping stacked, one tap would give "posted", "posted",
    // "system"; the outer wrap must add nothing to an action that is already wrapped.
    auto tap = KELBridge::wrapStatusBarTapAction(KELBridge::wrapStatusBarTapAction([&] { order.push_back("system"); }));

    tap();
    tap();
    // The block refers to the local order, so it has to leave the default centre before this test
    // returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    EXPECT_EQ(order, (std::vector<std::string>{"posted", "system", "posted", "system"}));
    // Counted by the fixture's observer: two taps, two notifications, though the action was
    // wrapped twice.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_FALSE(posted[0].object.has_value());
}

// A plugin's handler: shows notifications with its own options, records responses.
class RecordingHandler : public KELNotificationHandlerProtocol {
public:
    explicit RecordingHandler(KELNotificationPresentationOptions options) : options_(options) {}
    // Notes the identifier and answers with the fixed options, which the router hands to the
    // completion; a test can thus recognise the handler by its answer.
    KELNotificationPresentationOptions willPresent(const KELUserNotification& notification) override
    {
        presented.push_back(notification.identifier);
        return options_;
    }
    void didReceive(const KELUserNotificationResponse& response) override
    {
        received.push_back(response.actionIdentifier);
    }

    std::vector<std::string> presented;
    std::vector<std::string> received;

private:
    KELNotificationPresentationOptions options_;
};

// A type of its own, so that the log line about a replaced handler can be seen to name the new
// handler's type and not that of the old one.
class OtherHandler final : public RecordingHandler {
public:
    OtherHandler() : RecordingHandler(KELNotificationPresentationOptions::none) {}
};

// The two sets of options differ from each other and from none, so the options that come back tell
// which handler was asked, if any.
constexpr auto pushOptions = KELNotificationPresentationOptions::banner | KELNotificationPresentationOptions::sound;
constexpr auto localOptions = KELNotificationPresentationOptions::list;

class NotificationRouting : public testing::Test {
protected:
    // Sends one notification through the router and returns the options its completion was given.
    // They are read straight after the call, so a completion that ran later would fail the
    // expectation here. The value returned in that case is the union of both sets, which no test
    // expects, so the caller's comparison fails too.
    KELNotificationPresentationOptions present(KELNotificationTrigger trigger)
    {
        std::optional<KELNotificationPresentationOptions> given;
        router->willPresent({"n", trigger}, [&](KELNotificationPresentationOptions options) { given = options; });
        EXPECT_TRUE(given) << "the completion runs at once";
        return given.value_or(pushOptions | localOptions);
    }

    std::shared_ptr<KELNotificationRouter> router = std::make_shared<KELNotificationRouter>();
    // The fixture is the owner of both handlers. The router does not keep them alive, so resetting
    // these members is enough to make them disappear from it.
    std::shared_ptr<RecordingHandler> push = std::make_shared<RecordingHandler>(pushOptions);
    std::shared_ptr<RecordingHandler> local = std::make_shared<RecordingHandler>(localOptions);
};

TEST_F(NotificationRouting, APushTriggerGoesToThePushHandlerAnyOtherToTheLocalOne)
{
    using T = KELNotificationTrigger;
    using O = KELNotificationPresentationOptions;
    // The rows with one handler missing show that there is no fallback: a timeInterval trigger
    // with only the push handler installed gives none, and so does a push trigger with only the
    // local one.
    struct Case {
        bool pushInstalled;
        bool localInstalled;
        T trigger;
        O expected;
    } cases[] = {
        {true, true, T::push, pushOptions},      {true, true, T::timeInterval, localOptions},
        {true, true, T::calendar, localOptions}, {true, true, T::location, localOptions},
        {true, true, T::none, localOptions},     {true, false, T::timeInterval, O::none},
        {true, false, T::none, O::none},         {false, true, T::push, O::none},
        {false, false, T::push, O::none},        {false, false, T::location, O::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pushInstalled << c.localInstalled << static_cast<int>(c.trigger));
        // Null is passed for a handler that is not wanted, which empties the place; without that,
        // the handler of an earlier row would stay installed.
        router->setPushNotificationHandler(c.pushInstalled ? push : nullptr);
        router->setLocalNotificationHandler(c.localInstalled ? local : nullptr);
        EXPECT_EQ(present(c.trigger), c.expected);
    }
}

TEST_F(NotificationRouting, AResponseReachesTheChosenHandlerBeforeTheCompletion)
{
    router->setPushNotificationHandler(push);
    router->setLocalNotificationHandler(local);
    std::vector<std::string> order;
    auto respond = [&](KELNotificationTrigger trigger, const char* action) {
        router->didReceive({{"n", trigger}, action}, [&] {
            // The count is read inside the completion, so it shows what the handlers had received
            // by then. Were the completion run first, the first entry would read "completion after
            // 0".
            order.push_back("completion after " + std::to_string(push->received.size() + local->received.size()));
        });
    };

    respond(KELNotificationTrigger::push, "open");
    // Calendar stands for the triggers other than push and so goes to the local handler, which
    // brings the total to 2.
    respond(KELNotificationTrigger::calendar, "dismiss");

    EXPECT_EQ(push->received, std::vector<std::string>{"open"});
    EXPECT_EQ(local->received, std::vector<std::string>{"dismiss"});
    EXPECT_EQ(order, (std::vector<std::string>{"completion after 1", "completion after 2"}));
}

TEST_F(NotificationRouting, HandlersAreWeakAndGoWithTheirOwners)
{
    router->setPushNotificationHandler(push);
    router->setLocalNotificationHandler(local);
    // The fixture held the last owning references, so both handlers are destroyed here; a router
    // that shared ownership would still return them below.
    push.reset();
    local.reset();

    EXPECT_EQ(router->pushNotificationHandler(), nullptr);
    EXPECT_EQ(router->localNotificationHandler(), nullptr);
    EXPECT_EQ(present(KELNotificationTrigger::push), KELNotificationPresentationOptions::none);
    int completions = 0;
    // With nobody to receive the response, the completion must still run, and exactly once.
    router->didReceive({{"n", KELNotificationTrigger::push}, "open"}, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    // A handler that is gone is not overridden: installing anew logs nothing.
    auto next = std::make_shared<OtherHandler>();
    EXPECT_EQ(printedBy([&] { router->setPushNotificationHandler(next); }), "");
    EXPECT_EQ(router->pushNotificationHandler(), next);
}

TEST_F(NotificationRouting, ReplacingALiveHandlerIsLoggedWithTheNewTypeAndTheNewOneWins)
{
    // The log text is compared below, so logging is switched on here and not left to the state an
    // earlier test set.
    KELLog::setEnableLogging(true);
    auto other = std::make_shared<OtherHandler>();
    struct Case {
        const char* kind;
        // Pointers to the setter and getter let one sequence of steps run for both places. The
        // setter alone decides the place, which is why the same push handler serves in the Local
        // row too.
        void (KELNotificationRouter::*set)(const std::shared_ptr<KELNotificationHandlerProtocol>&);
        std::shared_ptr<KELNotificationHandlerProtocol> (KELNotificationRouter::*get)() const;
    } cases[] = {
        {"Push", &KELNotificationRouter::setPushNotificationHandler, &KELNotificationRouter::pushNotificationHandler},
        {"Local", &KELNotificationRouter::setLocalNotificationHandler,
         &KELNotificationRouter::localNotificationHandler},
    };
    for (const auto& [kind, set, get] : cases) {
        SCOPED_TRACE(kind);
        // The router is dereferenced first because std::shared_ptr has no ->* operator.
        EXPECT_EQ(printedBy([&] { ((*router).*set)(push); }), "") << "first install";
        // The setter takes the base type, so the name printed must come from the object's runtime
        // type. The namespace prefix is there because OtherHandler is in this file's unnamed
        // namespace; moving or renaming the class changes the expected text.
        EXPECT_EQ(printedBy([&] { ((*router).*set)(other); }),
                  std::string(kind) +
                      " notification handler overriding previous instance: (anonymous namespace)::OtherHandler\n");
        EXPECT_EQ(((*router).*get)(), other);
        // A live handler is in place here as well, but null takes it away without a log line.
        EXPECT_EQ(printedBy([&] { ((*router).*set)(nullptr); }), "") << "removing is not overriding";
        EXPECT_EQ(((*router).*get)(), nullptr);
    }
}

TEST_F(NotificationRouting, HandlingApplicationNotificationsTakesAndGivesBackOnlyItsOwnPlace)
{
    auto& center = KELUserNotificationCenter::current();
    // A second router serves as the foreign delegate whose place must be respected.
    auto otherDelegate = std::make_shared<KELNotificationRouter>();

    router->setHandleApplicationNotifications(true);
    EXPECT_EQ(center.delegate(), router);
    // Giving up the place clears the delegate, since at this moment it is this router.
    router->setHandleApplicationNotifications(false);
    EXPECT_EQ(center.delegate(), nullptr);

    center.setDelegate(otherDelegate);
    // The same call now does nothing, because another delegate holds the place.
    router->setHandleApplicationNotifications(false);
    EXPECT_EQ(center.delegate(), otherDelegate);
    // Taking the place is unconditional: it displaces the other delegate, where giving it up did
    // not.
    router->setHandleApplicationNotifications(true);
    EXPECT_EQ(center.delegate(), router);
    // The centre is shared beyond this test, so no delegate may be left behind for the next one.
    center.setDelegate({});
}

} // namespace
