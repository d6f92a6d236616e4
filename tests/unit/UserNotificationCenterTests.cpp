// The user-notification centre on the simulated device: scheduling on the main
// loop, showing in the foreground and the background, the user's responses and
// pushes reaching the notification router's handlers.

#include "Keelson/Events/KELNotificationRouter.h"
#include "Platform/App/Application.h"
#include "Platform/App/UserNotificationCenter.h"
#include "Platform/Headless/HeadlessUserNotifications.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/Patience.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;
using Options = UserNotificationPresentationOptions;

namespace {

using testing_support::headlessPatience;

// Answers will-present with its options, or keeps the completion when told to wait.
class RecordingDelegate final : public UserNotificationCenterDelegate {
public:
    // The identifier is recorded before the answer is given, so asked counts every question,
    // including those answered with none and those whose answer is held back.
    void willPresent(const UserNotification& notification, const std::function<void(Options)>& completion) override
    {
        asked.push_back(notification.identifier);
        if (holdAnswer)
            heldCompletion = completion;
        else
            completion(options);
    }
    // Keeps the whole response and completes at once, so no test has to finish a response by hand.
    void didReceive(const UserNotificationResponse& response, const std::function<void()>& completion) override
    {
        responses.push_back(response);
        completion();
    }

    // The default shows the notification, so a test that sets nothing sees a foreground delivery
    // on screen.
    Options options = Options::banner;
    bool holdAnswer = false;
    // Filled only while holdAnswer is set. It is a copy, so it can be called after willPresent has
    // returned, and more than once.
    std::function<void(Options)> heldCompletion;
    std::vector<std::string> asked;
    std::vector<UserNotificationResponse> responses;
};

// Builds title and body from the identifier, so "later" yields "Title of later" and a test can
// tell whose content is shown. Without a trigger the request is delivered during add itself, which
// lets tests look at the screen without running the main loop.
UserNotificationRequest request(const std::string& identifier, std::optional<UserNotificationTrigger> trigger = {})
{
    return {identifier, {"Title of " + identifier, "Body of " + identifier, std::nullopt, {}}, trigger};
}

// The empty third field holds the date components, which only calendar triggers fill here.
UserNotificationTrigger afterSeconds(double seconds, bool repeats = false)
{
    return {UserNotificationTriggerKind::timeInterval, seconds, {}, repeats};
}

// Keeps the order of its input, so comparing the result with a list checks the order of delivery
// as well as the names.
std::vector<std::string> identifiers(const std::vector<UserNotification>& notifications)
{
    std::vector<std::string> result;
    for (const auto& notification : notifications)
        result.push_back(notification.identifier);
    return result;
}

// Joins the shared centre to a headless screen and a recording delegate. The centre and the
// application outlive each test, so whatever a test changes in them has to be undone in TearDown.
class UserNotifications : public testing::Test {
protected:
    void SetUp() override { center.setDelegate(delegate); }
    // Runs after every test, failed ones too. Pending requests go first so that none can fire into
    // a later test, and the application is made active again because some tests leave it inactive
    // or in the background.
    void TearDown() override
    {
        center.removeAllPendingRequests();
        center.removeAllDeliveredNotifications();
        center.setDelegate({});
        center.setPresenter(nullptr);
        Application::shared().becomeActive();
    }

    std::vector<std::string> onScreen() const { return identifiers(screen->onScreen()); }

    UserNotificationCenter& center = UserNotificationCenter::current();
    // The member initialisers run before SetUp, so the headless screen is installed by the time
    // the delegate is set.
    std::shared_ptr<headless::HeadlessUserNotifications> screen = headless::HeadlessUserNotifications::install();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(UserNotifications, ATimeIntervalRequestWaitsOnTheMainLoopThenFiresInOrderOfItsDate)
{
    // add returns an optional error, so a false result means the request was accepted. The later
    // request goes in first, which makes the order on screen depend on the dates and not on the
    // order of adding.
    ASSERT_FALSE(center.add(request("later", afterSeconds(0.3))));
    ASSERT_FALSE(center.add(request("sooner", afterSeconds(0.05))));
    ASSERT_EQ(center.pendingRequests().size(), 2u);
    EXPECT_TRUE(onScreen().empty()) << "nothing fires before the main loop runs";

    // The loop stops as soon as one notification shows. The gap between 0.05 and 0.3 seconds
    // leaves the second request pending for the checks that follow.
    ASSERT_TRUE(MainLoop::runUntil([&] { return !onScreen().empty(); }, headlessPatience));
    EXPECT_EQ(onScreen(), std::vector<std::string>{"sooner"});
    ASSERT_EQ(center.pendingRequests().size(), 1u);
    EXPECT_EQ(center.pendingRequests()[0].identifier, "later");

    ASSERT_TRUE(MainLoop::runUntil([&] { return onScreen().size() == 2; }, headlessPatience));
    EXPECT_EQ(onScreen(), (std::vector<std::string>{"sooner", "later"}));
    EXPECT_TRUE(center.pendingRequests().empty());
    const UserNotification& shown = screen->onScreen()[1];
    EXPECT_EQ(shown.trigger, UserNotificationTriggerKind::timeInterval);
    EXPECT_EQ(shown.content.title, "Title of later");
    EXPECT_EQ(shown.content.body, "Body of later");
    EXPECT_EQ(identifiers(center.deliveredNotifications()), onScreen());
}

TEST_F(UserNotifications, ARepeatingTriggerFiresAgainAndStaysPendingUntilRemoved)
{
    ASSERT_FALSE(center.add(request("tick", afterSeconds(0.02, true))));
    // Waits on the number of questions and not on the screen, because a repeat has the same
    // identifier and the screen never holds more than one "tick".
    ASSERT_TRUE(MainLoop::runUntil([&] { return delegate->asked.size() >= 2; }, headlessPatience));
    EXPECT_EQ(center.pendingRequests().size(), 1u);
    EXPECT_EQ(onScreen(), std::vector<std::string>{"tick"}) << "a new firing replaces the shown one";

    // Removing the pending request is what ends the repetition; firing alone leaves it in the
    // list.
    center.removePendingRequests({"tick"});
    EXPECT_TRUE(center.pendingRequests().empty());
}

TEST_F(UserNotifications, ACalendarTriggerFiresAtTheNextMatchingSecond)
{
    auto now = std::chrono::system_clock::now();
    // Rounds down to the whole second and adds one, so the match is at most a second away. At
    // 12:00:41.3 this gives 12:00:42.
    auto nextSecond = std::chrono::floor<std::chrono::seconds>(now) + std::chrono::seconds(1);
    // System clock time counts from the start of a minute and has no leap seconds, so the
    // remainder by 60 is the second within the minute: 42 in the example above.
    int second = static_cast<int>(nextSecond.time_since_epoch().count() % 60);
    // Only the second is set, so any minute, hour and day match. The interval of 0 plays no part
    // in a calendar trigger.
    UserNotificationTrigger trigger{UserNotificationTriggerKind::calendar, 0, {.second = second}, false};

    ASSERT_FALSE(center.add(request("alarm", trigger)));
    ASSERT_TRUE(MainLoop::runUntil([&] { return !onScreen().empty(); }, headlessPatience));

    const UserNotification& shown = screen->onScreen()[0];
    EXPECT_EQ(shown.trigger, UserNotificationTriggerKind::calendar);
    // The date may fall after the chosen second, since the main loop can wake late, but never
    // before it.
    EXPECT_GE(shown.date, nextSecond);
    EXPECT_TRUE(center.pendingRequests().empty());
}

TEST_F(UserNotifications, RemovedAndReplacedRequestsNeverFire)
{
    ASSERT_FALSE(center.add(request("removed", afterSeconds(0.02))));
    ASSERT_FALSE(center.add(request("replaced", afterSeconds(0.02))));
    // Same identifier, longer interval: the replacement must bring its own timer. If the first
    // timer of 0.02 seconds survived, "replaced" would show before "kept", which waits 0.1.
    auto replacement = request("replaced", afterSeconds(0.2));
    replacement.content.title = "the replacement";
    ASSERT_FALSE(center.add(replacement));
    ASSERT_FALSE(center.add(request("kept", afterSeconds(0.1))));
    // Of four adds three requests are left, as "replaced" counts once; removing "removed" makes
    // two. The unknown identifier is ignored.
    center.removePendingRequests({"removed", "unknown"});
    EXPECT_EQ(center.pendingRequests().size(), 2u);

    ASSERT_TRUE(MainLoop::runUntil([&] { return onScreen().size() == 2; }, headlessPatience));
    EXPECT_EQ(onScreen(), (std::vector<std::string>{"kept", "replaced"}));
    EXPECT_EQ(screen->onScreen()[1].content.title, "the replacement");

    // The cancelled request would be due well before "last", so once "last" is on screen the
    // cancelled one has had its chance to fire.
    ASSERT_FALSE(center.add(request("cancelled", afterSeconds(0.02))));
    ASSERT_FALSE(center.add(request("last", afterSeconds(0.1))));
    center.removePendingRequests({"cancelled"});
    ASSERT_TRUE(MainLoop::runUntil([&] { return onScreen().size() == 3; }, headlessPatience));
    EXPECT_EQ(onScreen().back(), "last");
    // The delegate's list shows that the removed requests were not even asked about, which the
    // screen alone could not prove.
    EXPECT_EQ(delegate->asked, (std::vector<std::string>{"kept", "replaced", "last"}));
}

TEST_F(UserNotifications, RequestsThatCannotFireHereAreRefused)
{
    using K = UserNotificationTriggerKind;
    using E = UserNotificationErrorCode;
    // Pairs a trigger with the error expected for it. Push and location are kinds that add does
    // not accept; the other cases are accepted kinds whose values leave no future moment to fire
    // at.
    struct Case {
        const char* name;
        UserNotificationTrigger trigger;
        E code;
    } cases[] = {
        {"push", {K::push}, E::triggerNotSupported},
        {"location", {K::location}, E::triggerNotSupported},
        {"no interval", afterSeconds(0), E::triggerNeverFires},
        {"negative interval", afterSeconds(-1), E::triggerNeverFires},
        {"no date components", {K::calendar}, E::triggerNeverFires},
        {"a date gone by", {K::calendar, 0, {.year = 2001}}, E::triggerNeverFires},
    };
    for (const auto& [name, trigger, code] : cases) {
        auto error = center.add(request(name, trigger));
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->domain, userNotificationErrorDomain) << name;
        EXPECT_EQ(error->code, static_cast<long>(code)) << name;
    }
    // A refused request leaves no trace: it is neither kept as pending nor put to the delegate.
    EXPECT_TRUE(center.pendingRequests().empty());
    EXPECT_TRUE(delegate->asked.empty());
}

TEST_F(UserNotifications, InTheForegroundTheDelegatesOptionsDecideWhetherItIsShown)
{
    // Banner, alert and list each put the notification on screen. Sound and badge do not, alone or
    // together, and adding sound to list does not hide it.
    struct Case {
        Options options;
        bool shown;
    } cases[] = {
        {Options::none, false},  {Options::sound, false},
        {Options::badge, false}, {Options::sound | Options::badge, false},
        {Options::banner, true}, {Options::alert, true},
        {Options::list, true},   {Options::sound | Options::list, true},
    };
    int index = 0;
    for (const auto& [options, shown] : cases) {
        // A fresh identifier for each case, because earlier notifications stay on screen and a
        // reused one would replace them.
        const std::string identifier = "n" + std::to_string(index++);
        delegate->options = options;
        ASSERT_FALSE(center.add(request(identifier)));
        EXPECT_EQ(delegate->asked.back(), identifier);
        // Only the newest entry tells about this case. The emptiness check comes first because the
        // first four cases show nothing, and back() on an empty vector is undefined.
        EXPECT_EQ(!onScreen().empty() && onScreen().back() == identifier, shown) << static_cast<int>(options);
    }
    EXPECT_EQ(delegate->asked.size(), std::size(cases));

    center.setDelegate({});
    ASSERT_FALSE(center.add(request("no delegate")));
    // The screen still holds the notifications from the cases above, so back() has an element to
    // return.
    EXPECT_NE(onScreen().back(), "no delegate") << "without a delegate the foreground shows nothing";
}

TEST_F(UserNotifications, ALateAnswerShowsTheNotificationThenAndOnlyOnce)
{
    delegate->holdAnswer = true;
    ASSERT_FALSE(center.add(request("late")));
    EXPECT_TRUE(onScreen().empty());

    // Calls the same completion twice. The first call shows and delivers the notification; the
    // second must change nothing, so both lists hold one entry.
    delegate->heldCompletion(Options::banner);
    delegate->heldCompletion(Options::banner);
    EXPECT_EQ(onScreen(), std::vector<std::string>{"late"});
    EXPECT_EQ(center.deliveredNotifications().size(), 1u);
}

TEST_F(UserNotifications, OutOfTheForegroundItIsShownWithoutAsking)
{
    // If the delegate were asked, this answer would hide the notification, so seeing it on screen
    // proves that the question was skipped.
    delegate->options = Options::none;
    // Merely being inactive already counts as out of the foreground; the test then goes on to the
    // background for a timed request and a push.
    Application::shared().resignActive();
    ASSERT_FALSE(center.add(request("inactive")));
    Application::shared().enterBackground();
    ASSERT_FALSE(center.add(request("background", afterSeconds(0.02))));
    ASSERT_TRUE(MainLoop::runUntil([&] { return onScreen().size() == 2; }, headlessPatience));
    headless::HeadlessUserNotifications::deliverPush("push", {"Pushed", "", std::nullopt, {}});

    EXPECT_EQ(onScreen(), (std::vector<std::string>{"inactive", "background", "push"}));
    EXPECT_TRUE(delegate->asked.empty());
}

TEST_F(UserNotifications, RemovingDeliveredNotificationsTakesThemOffTheScreen)
{
    for (const char* identifier : {"a", "b", "c"})
        ASSERT_FALSE(center.add(request(identifier)));
    center.removeDeliveredNotifications({"b", "unknown"});
    EXPECT_EQ(onScreen(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(identifiers(center.deliveredNotifications()), onScreen());
    // click returns whether the screen had such a notification to answer, so false here also means
    // that no response was sent.
    EXPECT_FALSE(screen->click("b")) << "a removed notification cannot be answered";

    center.removeAllDeliveredNotifications();
    EXPECT_TRUE(onScreen().empty());
    EXPECT_TRUE(delegate->responses.empty());
}

TEST_F(UserNotifications, AuthorisationIsGrantedOnTheMainQueue)
{
    // Empty until the callback runs. The first check below therefore tests that no answer has come
    // yet, not that the answer is no.
    std::optional<bool> granted;
    center.requestAuthorization([&](bool answer, std::optional<Error> error) {
        EXPECT_FALSE(error);
        EXPECT_TRUE(Dispatch::isMainThread());
        granted = answer;
    });
    EXPECT_FALSE(granted) << "the answer comes later, as a permission prompt's would";
    ASSERT_TRUE(MainLoop::runUntil([&] { return granted.has_value(); }, headlessPatience));
    EXPECT_TRUE(*granted);
}

// A plugin's handler behind the router: shows what it is asked about, records answers.
class PluginHandler final : public keelson::KELNotificationHandlerProtocol {
public:
    // Returns its options directly, unlike the centre's delegate, which answers through a
    // completion; the router stands between the two forms.
    Options willPresent(const UserNotification& notification) override
    {
        presented.push_back(notification.identifier);
        return Options::banner;
    }
    void didReceive(const UserNotificationResponse& response) override
    {
        // Joins both identifiers, so one string such as "reminder:snooze" checks the notification
        // and the chosen action together.
        received.push_back(response.notification.identifier + ":" + response.actionIdentifier);
    }
    std::vector<std::string> presented;
    std::vector<std::string> received;
};

class RoutedUserNotifications : public UserNotifications {
protected:
    // Does not call the base SetUp, so the recording delegate stays out of the centre and the
    // router answers in its place. The base TearDown still runs and clears the delegate.
    void SetUp() override
    {
        router->setHandleApplicationNotifications(true);
        router->setPushNotificationHandler(push);
        router->setLocalNotificationHandler(local);
    }

    std::shared_ptr<keelson::KELNotificationRouter> router = std::make_shared<keelson::KELNotificationRouter>();
    std::shared_ptr<PluginHandler> push = std::make_shared<PluginHandler>();
    std::shared_ptr<PluginHandler> local = std::make_shared<PluginHandler>();
};

TEST_F(RoutedUserNotifications, AClickOnALocalNotificationReachesTheLocalHandlerWithTheActionIdentifier)
{
    auto reminder = request("reminder", afterSeconds(0.02));
    reminder.content.actions = {{"snooze", "Snooze"}, {"play", "Play now"}};
    reminder.content.userInfo = PropertyDictionary{{"level", 3.0}};
    ASSERT_FALSE(center.add(reminder));
    ASSERT_TRUE(MainLoop::runUntil([&] { return !onScreen().empty(); }, headlessPatience));
    EXPECT_EQ(local->presented, std::vector<std::string>{"reminder"});

    // The notification offers "snooze" and "play" only. The refused action must leave it on
    // screen, or the valid click that follows would fail.
    EXPECT_FALSE(screen->click("reminder", "delete-save")) << "an action it does not offer";
    EXPECT_TRUE(local->received.empty());
    ASSERT_TRUE(screen->click("reminder", "snooze"));

    EXPECT_EQ(local->received, std::vector<std::string>{"reminder:snooze"});
    EXPECT_TRUE(push->presented.empty());
    EXPECT_TRUE(push->received.empty());
    EXPECT_TRUE(onScreen().empty()) << "an answered notification leaves the screen";
    EXPECT_TRUE(center.deliveredNotifications().empty());
    EXPECT_FALSE(screen->click("reminder", "play")) << "and cannot be answered twice";
    EXPECT_EQ(local->received.size(), 1u);
}

TEST_F(RoutedUserNotifications, APushReachesThePushHandlerInTheForegroundAndWhenClicked)
{
    headless::HeadlessUserNotifications::deliverPush("offer", {"New offer", "Half price", std::nullopt, {}});
    EXPECT_EQ(push->presented, std::vector<std::string>{"offer"});
    ASSERT_EQ(onScreen(), std::vector<std::string>{"offer"});
    EXPECT_EQ(screen->onScreen()[0].trigger, UserNotificationTriggerKind::push);

    // The dismiss action is accepted although this push lists no actions of its own.
    ASSERT_TRUE(screen->click("offer", userNotificationDismissActionIdentifier));
    Application::shared().enterBackground();
    headless::HeadlessUserNotifications::deliverPush("news", {"News", "", std::nullopt, {}});
    // A click without an action identifier is reported as the default action.
    ASSERT_TRUE(screen->click("news"));

    EXPECT_EQ(push->presented, std::vector<std::string>{"offer"}) << "the background does not ask";
    EXPECT_EQ(push->received,
              (std::vector<std::string>{"offer:" + userNotificationDismissActionIdentifier,
                                        "news:" + userNotificationDefaultActionIdentifier}));
    EXPECT_TRUE(local->presented.empty());
    EXPECT_TRUE(local->received.empty());
}

TEST_F(RoutedUserNotifications, ALocalNotificationInTheForegroundWithOnlyAPushHandlerIsNotShown)
{
    router->setLocalNotificationHandler(nullptr);
    ASSERT_FALSE(center.add(request("local", afterSeconds(0.02))));
    // Nothing will appear on screen, so the test waits for the request to leave the pending list,
    // which shows that it has fired.
    ASSERT_TRUE(MainLoop::runUntil([&] { return center.pendingRequests().empty(); }, headlessPatience));
    EXPECT_TRUE(onScreen().empty());
    // The push handler must not stand in for the missing local one.
    EXPECT_TRUE(push->presented.empty());
}

} // namespace
