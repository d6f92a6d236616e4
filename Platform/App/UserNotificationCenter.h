#pragma once

// The user-notification centre: notifications the app schedules for itself (after
// a time interval, at calendar dates) or receives from outside (push), shown by the
// backend's presenter, and the user's answers to them. A desktop schedules only
// local time-interval and calendar triggers; push notifications are handed in by
// whatever receives them. Main thread only.

#include "Platform/Base/Error.h"
#include "Platform/Store/PropertyValue.h"
#include "Platform/Text/DateComponents.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class WorkItem;

// What made a notification fire.
enum class UserNotificationTriggerKind { none, push, timeInterval, calendar, location };

struct UserNotificationTrigger {
    UserNotificationTriggerKind kind = UserNotificationTriggerKind::timeInterval;
    // timeInterval: seconds from scheduling (and between repeats); more than zero.
    double timeInterval = 0;
    // calendar: the local dates it fires at (the next one matching, or each one).
    DateComponents dateComponents;
    bool repeats = false;
};

// A button on a notification; its identifier comes back in the response.
struct UserNotificationAction {
    std::string identifier;
    std::string title;
};

struct UserNotificationContent {
    std::string title;
    std::string body;
    std::optional<PropertyDictionary> userInfo;
    std::vector<UserNotificationAction> actions;
};

// Without a trigger the notification is delivered at once.
struct UserNotificationRequest {
    std::string identifier;
    UserNotificationContent content;
    std::optional<UserNotificationTrigger> trigger;
};

// A notification that fired.
struct UserNotification {
    std::string identifier;
    UserNotificationTriggerKind trigger = UserNotificationTriggerKind::none;
    UserNotificationContent content;
    std::chrono::system_clock::time_point date;
};

// The response's action: one of the content's buttons, or one of these two.
inline const std::string userNotificationDefaultActionIdentifier = "platform.notification.default";
inline const std::string userNotificationDismissActionIdentifier = "platform.notification.dismiss";

struct UserNotificationResponse {
    UserNotification notification;
    std::string actionIdentifier;
};

// How a notification firing while the app is active is shown: a bit set. Banner,
// alert or list shows it; sound and badge alone do not.
enum class UserNotificationPresentationOptions : std::uint32_t {
    none = 0,
    badge = 1 << 0,
    sound = 1 << 1,
    alert = 1 << 2,
    list = 1 << 3,
    banner = 1 << 4,
};

constexpr UserNotificationPresentationOptions operator|(UserNotificationPresentationOptions a,
                                                        UserNotificationPresentationOptions b)
{
    return static_cast<UserNotificationPresentationOptions>(static_cast<std::uint32_t>(a) |
                                                            static_cast<std::uint32_t>(b));
}

bool showsNotification(UserNotificationPresentationOptions options);

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // Asked when a notification fires while the app is active; the completion may
    // run later, once. Until it runs nothing is shown.
    virtual void willPresent(const UserNotification& notification,
                             const std::function<void(UserNotificationPresentationOptions)>& completion) = 0;
    // The user acted on a shown notification.
    virtual void didReceive(const UserNotificationResponse& response, const std::function<void()>& completion) = 0;
};

// The backend's half: puts a notification on screen and takes it down. The
// backend calls UserNotificationCenter::respond when the user acts on one.
class UserNotificationPresenter {
public:
    virtual ~UserNotificationPresenter() = default;
    virtual void show(const UserNotification& notification) = 0;
    virtual void withdraw(const std::string& identifier) = 0;
};

enum class UserNotificationErrorCode : long {
    // Push and location triggers cannot be scheduled on this device.
    triggerNotSupported = 1,
    // The trigger would never fire: no positive interval, no date matches.
    triggerNeverFires = 2,
};
inline const std::string userNotificationErrorDomain = "UserNotificationErrorDomain";

class UserNotificationCenter {
public:
    static UserNotificationCenter& current();

    std::shared_ptr<UserNotificationCenterDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) { delegate_ = std::move(delegate); }

    // Installed by the backend; without one nothing reaches the screen.
    void setPresenter(std::shared_ptr<UserNotificationPresenter> presenter) { presenter_ = std::move(presenter); }

    // A desktop needs no permission: the completion hears "granted" on the main queue.
    void requestAuthorization(std::function<void(bool granted, std::optional<Error> error)> completion);

    // Schedules the request, replacing a pending one with the same identifier.
    std::optional<Error> add(UserNotificationRequest request);
    std::vector<UserNotificationRequest> pendingRequests() const;
    void removePendingRequests(const std::vector<std::string>& identifiers);
    void removeAllPendingRequests();

    // Shown notifications the user has not acted on yet.
    std::vector<UserNotification> deliveredNotifications() const;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers);
    void removeAllDeliveredNotifications();

    // A push notification arrived from outside; it fires now.
    void receivePushNotification(const std::string& identifier, UserNotificationContent content);

    // The user acted on the shown notification: the delegate hears the response and
    // the notification is no longer delivered. False, doing nothing, for a
    // notification that is not shown or an action it does not offer (on a desktop
    // anyone on the session bus can send a response).
    bool respond(const std::string& identifier, const std::string& actionIdentifier);

private:
    struct Pending {
        UserNotificationRequest request;
        std::chrono::system_clock::time_point fireDate;
        std::shared_ptr<WorkItem> timer;
    };

    void schedule(Pending& pending);
    void timerFired(const std::string& identifier);
    void fire(const UserNotificationRequest& request, UserNotificationTriggerKind kind);
    void show(const UserNotification& notification);
    // Takes a copy: the caller's text may live in the list it erases from.
    void removeDelivered(std::string identifier);

    std::weak_ptr<UserNotificationCenterDelegate> delegate_;
    std::shared_ptr<UserNotificationPresenter> presenter_;
    std::map<std::string, Pending> pending_;
    std::vector<UserNotification> delivered_;
};

} // namespace platform
