// The app's delegate hands the system's events on: opened URLs and continued
// activities to the runtime's proxy, push-registration outcomes as runtime
// notifications, remote notifications to nobody.

#include "App/AppBridgeViewController.h"
#include "App/AppDelegate.h"
#include "Keelson/Events/KELApplicationDelegateProxy.h"
#include "Keelson/Events/KELNotifications.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/Backend.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "tests/support/HeadlessAppHost.h"

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <string>
#include <vector>

using platform::Application;
using platform::NotificationCenter;
using platform::PropertyDictionary;
using platform::Url;

namespace {

// These tests send system events to the app's delegate, directly or through the application and
// the headless backend, and check which notifications come out and what they carry. A recorder
// listens to the default notification center for as long as it lives, so each test creates it just
// before the event and after any setup whose notifications should not count. The proxy that
// remembers the last opened URL is shared by the whole process, so its value carries over between
// tests. The helper here dereferences the parse result unchecked and therefore needs text that is
// a valid URL.
Url url(const char* text) { return *Url::parse(text); }

// Every notification posted while it lives, in order.
class PostedNotifications {
public:
    // Passing no name subscribes to every notification. The callback captures this object's
    // address, and the same address is the key for removal, so a recorder must stay where it was
    // created and not be copied.
    PostedNotifications()
    {
        NotificationCenter::defaultCenter().addObserver(
            std::nullopt, [this](const platform::Notification& notification) { posted.push_back(notification); },
            nullptr, this);
    }
    // Runs before the list is destroyed, so no later notification can be appended to a dead
    // vector.
    ~PostedNotifications() { NotificationCenter::defaultCenter().removeObserver(this); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> names;
        for (const auto& notification : posted)
            names.push_back(notification.name);
        return names;
    }
    // Gives the object of the first notification with that name, or an empty value when there is
    // none; a by-value any_cast of that empty value throws, while the pointer form gives null. The
    // reference points into the recorded list, so it holds only until another notification is
    // posted.
    const std::any& objectOf(const std::string& name) const
    {
        // Static, so that the reference returned for an unknown name stays valid after the call.
        static const std::any none;
        for (const auto& notification : posted)
            if (notification.name == name)
                return notification.object;
        return none;
    }

    std::vector<platform::Notification> posted;
};

class AppDelegateEvents : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        keelson::registerClasses();
    }
    void SetUp() override { application.setDelegate(delegate); }
    void TearDown() override { application.setDelegate(nullptr); }

    Application& application = Application::shared();
    std::shared_ptr<app::AppDelegate> delegate = std::make_shared<app::AppDelegate>();
};

TEST_F(AppDelegateEvents, AnOpenedUrlReachesTheProxyUnchangedWithItsOptions)
{
    PostedNotifications notifications;
    const PropertyDictionary options{{"sourceApplication", "com.example.mail"}, {"openInPlace", true}};

    bool taken = delegate->openURL(application, url("keelson-game://level/3?from=mail"), options);

    EXPECT_TRUE(taken) << "the proxy's answer";
    // Comparing the whole list checks the number and the order as well: one opened URL gives two
    // notifications, the general one before the legacy one.
    EXPECT_EQ(
        notifications.names(),
        (std::vector<std::string>{keelson::KELNotificationName::openURL, keelson::KELNotificationName::legacyOpenURL}));
    auto object = std::any_cast<keelson::KELNotificationDictionary>(
        notifications.objectOf(keelson::KELNotificationName::openURL));
    EXPECT_EQ(std::any_cast<Url>(object.at("url")), url("keelson-game://level/3?from=mail"));
    // The options come out as the dictionary type that was passed in. A link opened through the
    // application carries the options type instead, as a later test checks.
    EXPECT_EQ(std::any_cast<PropertyDictionary>(object.at("options")), options);
    EXPECT_EQ(keelson::KELApplicationDelegateProxy::shared().lastURL(), url("keelson-game://level/3?from=mail"));
}

TEST_F(AppDelegateEvents, AContinuedActivityIsTakenOnlyWhenItBrowsesAWebPage)
{
    struct Case {
        const char* name;
        platform::UserActivity activity;
        bool taken;
    };
    // The type and the page are both needed: the second case has a page but the wrong type, the
    // third has the right type but no page.
    const Case cases[] = {
        {"a web page", {platform::UserActivity::browsingWebType, url("https://game.example.com/invite/7")}, true},
        {"another type", {"com.example.handoff", url("https://game.example.com/other")}, false},
        {"web browsing without a page", {platform::UserActivity::browsingWebType, std::nullopt}, false},
    };
    for (const auto& [name, activity, taken] : cases) {
        SCOPED_TRACE(name);
        // Gives the proxy a known last URL in each round, so that a refused activity can be seen
        // to leave it unchanged. It comes before the recorder because opening a URL posts
        // notifications of its own.
        keelson::KELApplicationDelegateProxy::shared().openURL(application, url("keelson-game://before"), {});
        PostedNotifications notifications;

        EXPECT_EQ(delegate->continueUserActivity(application, activity, {}), taken);

        if (taken) {
            EXPECT_EQ(notifications.names(),
                      (std::vector<std::string>{keelson::KELNotificationName::openUniversalLink}));
            EXPECT_EQ(keelson::KELApplicationDelegateProxy::shared().lastURL(), activity.webpageURL);
        } else {
            EXPECT_TRUE(notifications.posted.empty());
            EXPECT_EQ(keelson::KELApplicationDelegateProxy::shared().lastURL(), url("keelson-game://before"));
        }
    }
}

// The URL an observer reads from a notification's object: the object itself (the
// legacy layer's notification), else its dictionary's "url"; nullopt when that is no URL.
std::optional<Url> urlReadFrom(const std::any& object)
{
    // The pointer form of any_cast gives null on another type instead of throwing, so the search
    // can go on to the dictionary.
    if (const auto* url = std::any_cast<Url>(&object))
        return *url;
    const auto* dictionary = std::any_cast<keelson::KELNotificationDictionary>(&object);
    if (!dictionary || !dictionary->contains("url"))
        return std::nullopt;
    // A string with the same text does not count: only a value stored as a Url is returned, so a
    // notification carrying plain text makes the comparison fail.
    const auto* url = std::any_cast<Url>(&dictionary->at("url"));
    return url ? std::optional(*url) : std::nullopt;
}

TEST_F(AppDelegateEvents, ObserversOfALinkOpenedFromOutsideReadItsUrlAsAUrl)
{
    struct Case {
        const char* link;
        std::vector<std::string> notifications;
    };
    // The scheme decides the route: the app's own scheme gives the two URL notifications, while an
    // https link gives only the universal link notification.
    const Case cases[] = {
        {"keelson-game://shop?item=4",
         {keelson::KELNotificationName::openURL, keelson::KELNotificationName::legacyOpenURL}},
        {"https://game.example.com/invite/9", {keelson::KELNotificationName::openUniversalLink}},
    };
    for (const auto& [link, names] : cases) {
        SCOPED_TRACE(link);
        PostedNotifications notifications;

        // This goes through the application and not straight to the delegate, so it also covers
        // how the application picks the delegate's method and builds its arguments.
        EXPECT_TRUE(application.openLink(url(link)));

        EXPECT_EQ(notifications.names(), names);
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(urlReadFrom(notifications.objectOf(name)), url(link));
        }
        if (names.front() == keelson::KELNotificationName::openURL) {
            const auto* object = std::any_cast<keelson::KELNotificationDictionary>(
                &notifications.objectOf(keelson::KELNotificationName::openURL));
            // Stops the test here on a wrong type, because the next check dereferences the
            // pointer.
            ASSERT_NE(object, nullptr);
            EXPECT_NE(std::any_cast<platform::OpenURLOptions>(&object->at("options")), nullptr)
                << "the open options come as the options type";
        }
    }
}

TEST(AppDelegateRestoration, TheRuntimesRestorationHandlerHandsOnTheListOrNothing)
{
    // Three levels are kept apart: the outer vector has one entry per call, the optional tells an
    // absent list from a given one, and the inner vector holds the objects. A handler that turned
    // an absent list into an empty one would be noticed.
    std::vector<std::optional<std::vector<std::any>>> received;
    auto handler = app::forwardingRestorationHandler(
        [&](const std::optional<std::vector<std::any>>& objects) { received.push_back(objects); });

    handler(std::vector<std::any>{std::string("view"), 7});
    handler(std::nullopt);

    ASSERT_EQ(received.size(), 2u);
    ASSERT_TRUE(received[0]);
    ASSERT_EQ(received[0]->size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>((*received[0])[0]), "view");
    EXPECT_EQ(std::any_cast<int>((*received[0])[1]), 7);
    EXPECT_FALSE(received[1]) << "an absent list stays absent";
    // The system may give no handler at all; the runtime may still call its own.
    app::forwardingRestorationHandler({})(std::vector<std::any>{});
}

TEST_F(AppDelegateEvents, PushRegistrationOutcomesArePostedWithTheRawTokenOrTheError)
{
    PostedNotifications notifications;
    // The zero at the start would end a C string at once, and 0x0a is a line feed, so handling the
    // token as text would be likely to damage it.
    const platform::Bytes token{0x00, 0xde, 0xad, 0xbe, 0xef, 0x0a};
    const platform::Error error{"RemoteNotificationErrorDomain", 3010, "remote notifications are not supported"};

    platform::headless::HeadlessBackend::registerForRemoteNotifications(token);
    platform::headless::HeadlessBackend::failToRegisterForRemoteNotifications(error);

    EXPECT_EQ(notifications.names(),
              (std::vector<std::string>{keelson::KELNotificationName::didRegisterForRemoteNotifications,
                                        keelson::KELNotificationName::didFailToRegisterForRemoteNotifications}));
    const auto& tokenObject = notifications.objectOf(keelson::KELNotificationName::didRegisterForRemoteNotifications);
    // The type is asserted first because the by-value cast on the next line throws on any other
    // type.
    ASSERT_EQ(tokenObject.type(), typeid(platform::Bytes)) << "the bytes themselves, not a hex text";
    EXPECT_EQ(std::any_cast<platform::Bytes>(tokenObject), token);
    const auto& errorObject =
        notifications.objectOf(keelson::KELNotificationName::didFailToRegisterForRemoteNotifications);
    ASSERT_EQ(errorObject.type(), typeid(platform::Error));
    EXPECT_EQ(std::any_cast<platform::Error>(errorObject), error);
}

TEST_F(AppDelegateEvents, ARemoteNotificationIsAnsweredOnceWithNoDataAndReachesNobody)
{
    testing_support::HeadlessAppHost host;
    auto controller = host.launch<app::AppBridgeViewController>();
    // Work left over from the launch is finished before the scripts are counted; otherwise the
    // start page's own scripts could be taken for an effect of the notification.
    platform::MainLoop::drain();
    auto scriptsBefore = host.webView().evaluatedScripts().size();
    PostedNotifications notifications;
    std::vector<platform::BackgroundFetchResult> results;

    platform::headless::HeadlessBackend::deliverRemoteNotification(
        {{"aps", PropertyDictionary{{"content-available", 1}}}, {"level", "7"}},
        [&](platform::BackgroundFetchResult result) { results.push_back(result); });
    // Drained once more before the checks, so that a second answer or a script queued for later
    // would still be seen.
    platform::MainLoop::drain();

    // Comparing with a list of one element fails both when no answer came and when the handler was
    // called twice.
    EXPECT_EQ(results, (std::vector<platform::BackgroundFetchResult>{platform::BackgroundFetchResult::noData}));
    EXPECT_TRUE(notifications.posted.empty());
    EXPECT_EQ(host.webView().evaluatedScripts().size(), scriptsBefore) << "nothing reaches the page";
}

} // namespace
