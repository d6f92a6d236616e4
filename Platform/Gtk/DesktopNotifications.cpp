/*
 * Turns notification requests into GNotifications and carries the user's choice back to the
 * notification centre. The presenter packs the request identifier and an action identifier into
 * the target of one shared application action. When the desktop activates that action, its handler
 * unpacks the pair and passes it to the current centre. The action therefore has to be added to
 * the application before any response can arrive.
 */
#include "Platform/Gtk/DesktopNotifications.h"

#include "Platform/App/UserNotificationCenter.h"
#include "Platform/Base/GObjectPtr.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <string>

namespace platform::gtk {

namespace {

// The result is a floating reference, which the GNotification call receiving it takes over, so
// callers do not free it. A request "mail-7" with button "reply" gives ('mail-7', 'reply').
GVariant* responseTarget(const std::string& identifier, const std::string& actionIdentifier)
{
    return g_variant_new("(ss)", identifier.c_str(), actionIdentifier.c_str());
}

// Identifiers come from pages and responses from the session bus: one log line each,
// whatever they hold.
std::string escaped(const std::string& text) { return takeText(g_strescape(text.c_str(), nullptr)); }

// The application that can send notifications now, or null.
GApplication* runningApplication()
{
    // Looked up on each call because the presenter can be installed before any application exists.
    // GIO sends notifications only from a registered primary instance, not from a remote one.
    GApplication* application = g_application_get_default();
    if (!application || !g_application_get_is_registered(application) || g_application_get_is_remote(application))
        return nullptr;
    return application;
}

class DesktopNotificationPresenter final : public UserNotificationPresenter {
public:
    void show(const UserNotification& notification) override
    {
        GApplication* application = runningApplication();
        if (!application) {
            std::fprintf(stderr, "platform: no running application to show the notification \"%s\"\n",
                         escaped(notification.identifier).c_str());
            return;
        }
        // GNotification accepts only application-wide actions, which carry the "app." prefix; the
        // action itself is registered without it.
        const std::string detailedAction = std::string("app.") + notificationResponseAction;
        GObjectPtr<GNotification> shown(adopt, g_notification_new(notification.content.title.c_str()));
        if (!notification.content.body.empty())
            g_notification_set_body(shown.get(), notification.content.body.c_str());
        // This is the response to a click on the notification itself; the buttons below differ
        // only in the second half of their target.
        g_notification_set_default_action_and_target_value(
            shown.get(), detailedAction.c_str(),
            responseTarget(notification.identifier, userNotificationDefaultActionIdentifier));
        for (const auto& action : notification.content.actions)
            g_notification_add_button_with_target_value(shown.get(), action.title.c_str(), detailedAction.c_str(),
                                                        responseTarget(notification.identifier, action.identifier));
        // Sending again under the same identifier replaces the notification shown earlier.
        g_application_send_notification(application, notification.identifier.c_str(), shown.get());
    }

    void withdraw(const std::string& identifier) override
    {
        if (GApplication* application = runningApplication())
            g_application_withdraw_notification(application, identifier.c_str());
    }
};

void respond(GSimpleAction*, GVariant* target, gpointer)
{
    const char* identifier = nullptr;
    const char* actionIdentifier = nullptr;
    // "&s" borrows the strings from the variant, so they last only as long as target and must not
    // be freed. The action's declared parameter type guarantees the two-string shape.
    g_variant_get(target, "(&s&s)", &identifier, &actionIdentifier);
    if (!UserNotificationCenter::current().respond(identifier, actionIdentifier))
        std::fprintf(stderr, "platform: the response \"%s\" to the notification \"%s\" is not offered; ignored\n",
                     escaped(actionIdentifier).c_str(), escaped(identifier).c_str());
}

} // namespace

void presentUserNotificationsOnDesktop()
{
    UserNotificationCenter::current().setPresenter(std::make_shared<DesktopNotificationPresenter>());
}

void addUserNotificationActions(GApplication* application)
{
    GObjectPtr<GSimpleAction> action(adopt, g_simple_action_new(notificationResponseAction, G_VARIANT_TYPE("(ss)")));
    g_signal_connect(action.get(), "activate", G_CALLBACK(respond), nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
}

} // namespace platform::gtk
