#pragma once

// The runtime's names for the platform's user-notification centre and its records
// (Platform/App/UserNotificationCenter.h), and the interface a plugin implements to
// handle one kind of notification.

#include "Platform/App/UserNotificationCenter.h"

namespace keelson {

using KELNotificationTrigger = platform::UserNotificationTriggerKind;
using KELUserNotification = platform::UserNotification;
using KELUserNotificationResponse = platform::UserNotificationResponse;
using KELNotificationPresentationOptions = platform::UserNotificationPresentationOptions;
using KELUserNotificationCenterDelegate = platform::UserNotificationCenterDelegate;
using KELUserNotificationCenter = platform::UserNotificationCenter;

class KELNotificationHandlerProtocol {
public:
    virtual ~KELNotificationHandlerProtocol() = default;
    virtual KELNotificationPresentationOptions willPresent(const KELUserNotification& notification) = 0;
    virtual void didReceive(const KELUserNotificationResponse& response) = 0;
};

} // namespace keelson
