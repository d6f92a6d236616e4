/*
 * Keeps the notifications that the centre shows in a list and sends the test's clicks and pushes
 * back to the centre. Clicks are checked against that list first, so only what is on screen can be
 * answered.
 */
#include "Platform/Headless/HeadlessUserNotifications.h"

#include <algorithm>

namespace platform::headless {

std::shared_ptr<HeadlessUserNotifications> HeadlessUserNotifications::install()
{
    auto screen = std::make_shared<HeadlessUserNotifications>();
    UserNotificationCenter::current().setPresenter(screen);
    return screen;
}

void HeadlessUserNotifications::show(const UserNotification& notification)
{
    // Dropping any entry with the same identifier first keeps identifiers unique and moves the
    // notification to the end: with a and b listed, showing a again leaves b, a.
    withdraw(notification.identifier);
    onScreen_.push_back(notification);
}

void HeadlessUserNotifications::withdraw(const std::string& identifier)
{
    std::erase_if(onScreen_, [&](const auto& shown) { return shown.identifier == identifier; });
}

bool HeadlessUserNotifications::click(const std::string& identifier, const std::string& actionIdentifier)
{
    bool shown = std::any_of(onScreen_.begin(), onScreen_.end(),
                             [&](const auto& notification) { return notification.identifier == identifier; });
    return shown && UserNotificationCenter::current().respond(identifier, actionIdentifier);
}

void HeadlessUserNotifications::deliverPush(const std::string& identifier, UserNotificationContent content)
{
    UserNotificationCenter::current().receivePushNotification(identifier, std::move(content));
}

} // namespace platform::headless
