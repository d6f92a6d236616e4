#pragma once

// The simulated device's notification screen: it keeps what the centre shows, and
// lets a test act as the user on a shown notification or as the push service.

#include "Platform/App/UserNotificationCenter.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::headless {

class HeadlessUserNotifications final : public UserNotificationPresenter {
public:
    // A fresh screen, installed as the current centre's presenter.
    static std::shared_ptr<HeadlessUserNotifications> install();

    void show(const UserNotification& notification) override;
    void withdraw(const std::string& identifier) override;

    // What is on screen, oldest first.
    const std::vector<UserNotification>& onScreen() const { return onScreen_; }

    // The user picks the notification's button (or its body, or closes it, with the
    // centre's default and dismiss identifiers). False when it is not on screen.
    bool click(const std::string& identifier,
               const std::string& actionIdentifier = userNotificationDefaultActionIdentifier);

    // The push service hands in a notification.
    static void deliverPush(const std::string& identifier, UserNotificationContent content);

private:
    std::vector<UserNotification> onScreen_;
};

} // namespace platform::headless
