#pragma once

// Routes the user-notification centre's callbacks to at most one push handler and
// one local-notification handler. Both are held weakly: they go away with their
// plugins. Main thread only.

#include "Keelson/Events/KELUserNotifications.h"

#include <memory>

namespace keelson {

class KELNotificationRouter final : public KELUserNotificationCenterDelegate,
                                    public std::enable_shared_from_this<KELNotificationRouter> {
public:
    // True makes the router the centre's delegate; false takes it away only when it
    // is the delegate, so another object's place is kept.
    void setHandleApplicationNotifications(bool handle);

    std::shared_ptr<KELNotificationHandlerProtocol> pushNotificationHandler() const { return push_.lock(); }
    std::shared_ptr<KELNotificationHandlerProtocol> localNotificationHandler() const { return local_.lock(); }
    // Replacing a live handler with another is logged; the new one wins.
    void setPushNotificationHandler(const std::shared_ptr<KELNotificationHandlerProtocol>& handler);
    void setLocalNotificationHandler(const std::shared_ptr<KELNotificationHandlerProtocol>& handler);

    // Without a handler for the notification's kind nothing is shown.
    void willPresent(const KELUserNotification& notification,
                     const std::function<void(KELNotificationPresentationOptions)>& completion) override;
    void didReceive(const KELUserNotificationResponse& response, const std::function<void()>& completion) override;

private:
    std::shared_ptr<KELNotificationHandlerProtocol> handlerFor(const KELUserNotification& notification) const;

    std::weak_ptr<KELNotificationHandlerProtocol> push_;
    std::weak_ptr<KELNotificationHandlerProtocol> local_;
};

} // namespace keelson
