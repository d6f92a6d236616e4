#pragma once

// The user-notification centre on a desktop: each shown notification is a
// GNotification sent through the running GApplication under the request's
// identifier. Its body and its buttons activate the application's action
// "keelson-notification-response" with the target (identifier, action identifier),
// which the centre hears as the user's response. The notification daemon's own
// closing of a notification is not reported through GIO, so a desktop never sends
// the dismiss action.

typedef struct _GApplication GApplication;

namespace platform::gtk {

inline constexpr const char* notificationResponseAction = "keelson-notification-response";

// Makes the current centre show its notifications on the desktop. Without a
// registered GApplication (a test host that never ran one) a notification is
// not shown and one line says so.
void presentUserNotificationsOnDesktop();

// Adds the response action to the application.
void addUserNotificationActions(GApplication* application);

} // namespace platform::gtk
