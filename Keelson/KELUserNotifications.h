#pragma once

// The least of a user-notification centre the notification router needs: a
// delivered notification with the kind of its trigger, the user's response to it,
// presentation options, and a process-wide centre with one weak delegate. A
// backend that shows notifications calls the delegate's callbacks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace keelson {

// What made a notification fire: the push service, or one of the local kinds.
enum class KELNotificationTrigger { none, push, timeInterval, calendar, location };

struct KELUserNotification {
    std::string identifier;
    KELNotificationTrigger trigger = KELNotificationTrigger::none;
};

struct KELUserNotificationResponse {
    KELUserNotification notification;
    std::string actionIdentifier;
};

// How a notification arriving in the foreground is shown: a bit set; none shows nothing.
enum class KELNotificationPresentationOptions : std::uint32_t {
    none = 0,
    badge = 1 << 0,
    sound = 1 << 1,
    alert = 1 << 2,
    list = 1 << 3,
    banner = 1 << 4,
};

constexpr KELNotificationPresentationOptions operator|(KELNotificationPresentationOptions a,
                                                       KELNotificationPresentationOptions b)
{
    return static_cast<KELNotificationPresentationOptions>(static_cast<std::uint32_t>(a) |
                                                           static_cast<std::uint32_t>(b));
}

// What a plugin implements to handle one kind of notification.
class KELNotificationHandlerProtocol {
public:
    virtual ~KELNotificationHandlerProtocol() = default;
    virtual KELNotificationPresentationOptions willPresent(const KELUserNotification& notification) = 0;
    virtual void didReceive(const KELUserNotificationResponse& response) = 0;
};

class KELUserNotificationCenterDelegate {
public:
    virtual ~KELUserNotificationCenterDelegate() = default;
    virtual void willPresent(const KELUserNotification& notification,
                             const std::function<void(KELNotificationPresentationOptions)>& completion) = 0;
    virtual void didReceive(const KELUserNotificationResponse& response, const std::function<void()>& completion) = 0;
};

// Main thread only.
class KELUserNotificationCenter {
public:
    static KELUserNotificationCenter& current();

    std::shared_ptr<KELUserNotificationCenterDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<KELUserNotificationCenterDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::weak_ptr<KELUserNotificationCenterDelegate> delegate_;
};

} // namespace keelson
