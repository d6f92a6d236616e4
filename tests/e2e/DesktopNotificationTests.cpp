// Desktop notifications through GIO. A notification daemon's bubbles cannot be
// seen under Xvfb, so the test serves the daemon's D-Bus side itself
// (org.gtk.Notifications on the session bus, which GIO picks when its name has an
// owner): it records what GNotification sends, then activates the default action
// and the buttons with the targets it received, as the daemon would on a click.

#include "Platform/App/Application.h"
#include "Platform/App/Backend.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/UserNotificationCenter.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/Patience.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace platform;

namespace {

using testing_support::patience;
// Given to the backend and later compared with the application id in each call the daemon
// recorded.
constexpr const char* applicationId = "com.tidewell.test.e2e.notifications";

// One call the application made to the notification daemon.
struct DaemonCall {
    std::string method;
    std::string applicationId;
    std::string notificationId;
    GVariant* notification = nullptr; // a{sv}; AddNotification only
};

// The daemon side of org.gtk.Notifications, served on this thread's main context.
class FakeNotificationDaemon {
public:
    FakeNotificationDaemon()
    {
        static const char* introspection = R"(<node><interface name="org.gtk.Notifications">
            <method name="AddNotification"><arg type="s"/><arg type="s"/><arg type="a{sv}"/></method>
            <method name="RemoveNotification"><arg type="s"/><arg type="s"/></method>
          </interface></node>)";
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable{&FakeNotificationDaemon::handleCall, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_, "/org/gtk/Notifications", node->interfaces[0], &vtable,
                                                          this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // The name is requested with a blocking call, so ownership is settled when the constructor
        // returns, before the application sends anything.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.gtk.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // Stays zero when the call fails, which leaves owned_ false.
        guint32 result = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        owned_ = result == 1; // primary owner
    }
    ~FakeNotificationDaemon()
    {
        // Each recorded AddNotification holds one reference to its dictionary, released here.
        // Removals hold null.
        for (auto& call : calls)
            if (call.notification)
                g_variant_unref(call.notification);
        g_dbus_connection_unregister_object(bus_, registration_);
        g_object_unref(bus_);
    }

    bool owned() const { return owned_; }
    // Grows while the main loop runs, so keep an index and not a reference to an element across a
    // wait.
    std::vector<DaemonCall> calls;

private:
    static void handleCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        DaemonCall call{method, "", "", nullptr};
        const char* application = nullptr;
        const char* identifier = nullptr;
        // "&s" borrows the strings, which are copied into the call below. "@a{sv}" returns a
        // reference of its own, which keeps the dictionary alive after the message is gone.
        if (call.method == "AddNotification")
            g_variant_get(parameters, "(&s&s@a{sv})", &application, &identifier, &call.notification);
        else
            g_variant_get(parameters, "(&s&s)", &application, &identifier);
        call.applicationId = application;
        call.notificationId = identifier;
        static_cast<FakeNotificationDaemon*>(self)->calls.push_back(call);
        // Both methods return nothing, so the reply is empty. Replying also gives up the
        // invocation, which must not be used afterwards.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    bool owned_ = false;
};

// An entry of another type counts as missing too. The borrowed text is copied into the returned
// string.
std::string stringEntry(GVariant* dictionary, const char* key)
{
    const char* value = nullptr;
    return g_variant_lookup(dictionary, key, "&s", &value) ? value : "(missing)";
}

// A clickable part of a notification as the daemon received it.
struct Clickable {
    std::string label;
    std::string action;
    GVariant* target = nullptr; // owned by the recorded notification's tree; referenced here
};

// The notification's body comes first and the buttons follow in their order, so for levelUp()
// index 0 is the default action, 1 Share and 2 Later. Each target that is not null carries a
// reference the caller must release.
std::vector<Clickable> clickables(GVariant* notification)
{
    std::vector<Clickable> found;
    GVariant* target = g_variant_lookup_value(notification, "default-action-target", nullptr);
    found.push_back({"(default)", stringEntry(notification, "default-action"), target});
    if (GVariant* buttons = g_variant_lookup_value(notification, "buttons", G_VARIANT_TYPE("aa{sv}"))) {
        for (gsize i = 0; i < g_variant_n_children(buttons); ++i) {
            GVariant* button = g_variant_get_child_value(buttons, i);
            found.push_back({stringEntry(button, "label"), stringEntry(button, "action"),
                             g_variant_lookup_value(button, "target", nullptr)});
            // The button can go because the lookup of its target took a separate reference.
            g_variant_unref(button);
        }
        g_variant_unref(buttons);
    }
    return found;
}

// What the daemon does on a click: activates the application's action with the target.
void click(const Clickable& clickable)
{
    ASSERT_EQ(clickable.action.rfind("app.", 0), 0u) << clickable.action;
    ASSERT_NE(clickable.target, nullptr);
    // The prefix "app." is 4 characters long and names the group, while the application's own
    // actions are known without it. So "app.keelson-notification-response" is activated as
    // "keelson-notification-response".
    g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), clickable.action.c_str() + 4,
                                   clickable.target);
}

std::string targetText(const Clickable& clickable)
{
    if (!clickable.target)
        return "(none)";
    // FALSE leaves out type annotations, giving text such as ('level-up', 'share'). The printed
    // string belongs to the caller, so it is copied and then freed.
    char* text = g_variant_print(clickable.target, FALSE);
    std::string printed = text;
    g_free(text);
    return printed;
}

class RecordingDelegate final : public UserNotificationCenterDelegate {
public:
    void willPresent(const UserNotification& notification,
                     const std::function<void(UserNotificationPresentationOptions)>& completion) override
    {
        presented.push_back(notification.identifier);
        // Answering with banner, and before returning, lets the notification go on to the daemon.
        completion(UserNotificationPresentationOptions::banner);
    }
    void didReceive(const UserNotificationResponse& response, const std::function<void()>& completion) override
    {
        received.push_back(response.notification.identifier + ":" + response.actionIdentifier);
        completion();
    }
    std::vector<std::string> presented;
    std::vector<std::string> received;
};

// The identifier is the same on every call, so the notification sent the second time is again
// "level-up". The ids share and later come back in the button targets, and the capitalised words
// are the labels.
UserNotificationRequest levelUp()
{
    return {"level-up",
            {"Level up",
             "You reached level 4",
             PropertyDictionary{{"level", 4.0}},
             {{"share", "Share"}, {"later", "Later"}}},
            std::nullopt};
}

TEST(DesktopNotifications, WithoutARunningApplicationNothingIsShownAndOneLineSaysSo)
{
    Backend::install(gtk::createBackend());
    auto delegate = std::make_shared<RecordingDelegate>();
    UserNotificationCenter::current().setDelegate(delegate);

    testing::internal::CaptureStderr();
    // A false result means no error: having no application to show the notification is logged, not
    // returned as a failure.
    ASSERT_FALSE(UserNotificationCenter::current().add(levelUp()));
    std::string logged = testing::internal::GetCapturedStderr();

    EXPECT_EQ(delegate->presented, std::vector<std::string>{"level-up"}) << "will-present is still asked";
    EXPECT_EQ(logged, "platform: no running application to show the notification \"level-up\"\n");
    UserNotificationCenter::current().removeAllDeliveredNotifications();
    // The centre is shared by the tests of this process, so the delegate is taken off again.
    UserNotificationCenter::current().setDelegate({});
}

// What the running application saw, kept for the assertions after it ends.
struct Run {
    FakeNotificationDaemon* daemon = nullptr;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::vector<std::string> clickables;
    // One entry for each genuine click, noted right after it, so a late or missing response shows
    // up at the click it belongs to.
    std::vector<std::string> receivedAfterEachClick;
    std::string forgedClickLog;
};

// The delegate of the running application is created by class name and cannot be handed the test's
// locals, so both sides meet here.
Run& run()
{
    static Run current;
    return current;
}

// Counts all calls since the daemon started, not those since the last wait. The script expects 1
// after the first notification, 2 after its withdrawal, 3 after the second and 4 after that
// withdrawal.
bool daemonHeard(std::size_t calls)
{
    return MainLoop::runUntil([&] { return run().daemon->calls.size() >= calls; }, patience);
}

// Sends the notification, clicks its body, sends it again, clicks a button, then
// sends a click for a notification that is not shown.
void actAsTheUserAndTheDaemon()
{
    auto& center = UserNotificationCenter::current();
    Application::shared().becomeActive();
    center.setDelegate(run().delegate);
    auto& calls = run().daemon->calls;

    ASSERT_FALSE(center.add(levelUp()));
    ASSERT_TRUE(daemonHeard(1));
    auto parts = clickables(calls[0].notification);
    for (const auto& part : parts)
        run().clickables.push_back(part.label + " " + part.action + " " + targetText(part));
    click(parts[0]);
    // Read without running the main loop, since the click reaches the delegate before it returns.
    // An empty list is noted as "", so the comparison at the end fails instead of back() being
    // called on nothing.
    run().receivedAfterEachClick.push_back(run().delegate->received.empty() ? "" : run().delegate->received.back());
    ASSERT_TRUE(daemonHeard(2)) << "the answered notification is withdrawn";

    ASSERT_FALSE(center.add(levelUp()));
    ASSERT_TRUE(daemonHeard(3));
    // Index 2, because calls[1] is the withdrawal of the first notification.
    auto again = clickables(calls[2].notification);
    // Entry 2 is the Later button, after the default action and Share.
    click(again.at(2));
    run().receivedAfterEachClick.push_back(run().delegate->received.back());
    for (auto& part : again)
        g_variant_unref(part.target);
    ASSERT_TRUE(daemonHeard(4));

    testing::internal::CaptureStderr();
    // A new variant is floating, and sinking it makes the reference ours, so it outlasts the
    // activation and is released below.
    GVariant* forged = g_variant_ref_sink(g_variant_new("(ss)", "never-shown", "share"));
    // The action is the real one taken from the first notification; only the target names
    // something never sent. The click thus takes the normal route and has to be refused because of
    // its identifier.
    click({"forged", parts[0].action, forged});
    run().forgedClickLog = testing::internal::GetCapturedStderr();
    g_variant_unref(forged);
    for (auto& part : parts)
        g_variant_unref(part.target);
}

class ScriptedDelegate final : public ApplicationDelegate {
public:
    bool didFinishLaunching(Application&, const LaunchOptions&) override
    {
        // Queued instead of called here, so the script starts from the main loop after launching
        // has finished.
        Dispatch::main().async([] {
            actAsTheUserAndTheDaemon();
            // Ends the application, which makes runApplication return in the test. It runs even
            // when an ASSERT leaves the script early, because that returns only from the script's
            // function.
            std::raise(SIGTERM);
        });
        return true;
    }
};

TEST(DesktopNotifications, AreSentThroughTheRunningApplicationAndTheirActionsReachTheDelegate)
{
    // Must own the name before the application sends its first notification, as GIO chooses where
    // to send by whether the name has an owner. As a local of the test it also outlives the run,
    // so its records can be checked afterwards.
    FakeNotificationDaemon daemon;
    ASSERT_TRUE(daemon.owned()) << "run under dbus-run-session";
    run().daemon = &daemon;
    // runApplication finds the delegate by this name, so the class is registered first.
    ClassRegistry<ApplicationDelegate>::shared().add<ScriptedDelegate>("ScriptedDelegate");
    testing_support::installGtkTestBackend(applicationId);
    char program[] = "notification-test";
    char* argv[] = {program, nullptr};

    // Blocks until the script raises SIGTERM, so everything below looks at recorded results.
    ASSERT_EQ(Backend::current().runApplication(1, argv, "ScriptedDelegate"), 0);

    // Guards the access to calls[0] below. The exact list is compared afterwards, where a surplus
    // call shows by name.
    ASSERT_GE(daemon.calls.size(), 4u);
    std::vector<std::string> methods;
    for (const auto& call : daemon.calls) {
        methods.push_back(call.method + " " + call.notificationId);
        EXPECT_EQ(call.applicationId, applicationId);
    }
    EXPECT_EQ(methods,
              (std::vector<std::string>{"AddNotification level-up", "RemoveNotification level-up",
                                        "AddNotification level-up", "RemoveNotification level-up"}));
    // Borrowed from the daemon's record, which releases it.
    GVariant* sent = daemon.calls[0].notification;
    EXPECT_EQ(stringEntry(sent, "title"), "Level up");
    EXPECT_EQ(stringEntry(sent, "body"), "You reached level 4");
    // Each target pairs the notification's identifier with that of the action, and a click on the
    // body has the identifier 'platform.notification.default'.
    EXPECT_EQ(run().clickables,
              (std::vector<std::string>{
                  "(default) app.keelson-notification-response ('level-up', 'platform.notification.default')",
                  "Share app.keelson-notification-response ('level-up', 'share')",
                  "Later app.keelson-notification-response ('level-up', 'later')"}));

    // Two entries for the two notifications sent; the withdrawals do not ask the delegate.
    EXPECT_EQ(run().delegate->presented, (std::vector<std::string>{"level-up", "level-up"}));
    EXPECT_EQ(run().receivedAfterEachClick,
              (std::vector<std::string>{"level-up:platform.notification.default", "level-up:later"}));
    EXPECT_EQ(run().delegate->received.size(), 2u) << "the forged click reached nobody";
    EXPECT_EQ(run().forgedClickLog,
              "platform: the response \"share\" to the notification \"never-shown\" is not offered; ignored\n");
    UserNotificationCenter::current().setDelegate({});
}

} // namespace
