#pragma once

// Every notification name the runtime posts or observes on the default centre.
// Plugins observe these to hear of application events without touching the
// application delegate.

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace keelson {

// The object of the notifications that carry several values: each under its name,
// in the type the notification's entry below gives it.
using KELNotificationDictionary = std::map<std::string, std::any, std::less<>>;

// The numbered runtime notifications; the raw values are part of the runtime's interface.
enum class KELNotifications : int {
    URLOpen = 0,
    UniversalLinkOpen = 1,
    ContinueActivity = 2,
    DidRegisterForRemoteNotifications = 3,
    DidFailToRegisterForRemoteNotifications = 4,
    DecidePolicyForNavigationAction = 5,
};

// The notification of a raw value 0 to 5; nullopt for any other.
std::optional<KELNotifications> notificationFromRawValue(int rawValue);
// The name posted on the default centre.
const std::string& notificationName(KELNotifications notification);

namespace KELNotificationName {
// Object: a KELNotificationDictionary { "url": the platform::Url, "options": the platform::OpenURLOptions }.
inline const std::string openURL = "KeelsonOpenURLNotification";
// Object: a KELNotificationDictionary { "url": the platform::Url }.
inline const std::string openUniversalLink = "KeelsonOpenUniversalLinkNotification";
// Defined for plugins; the runtime itself never posts it.
inline const std::string continueActivity = "KeelsonContinueActivityNotification";
// Object: the device token as platform::Bytes.
inline const std::string didRegisterForRemoteNotifications = "KeelsonDidRegisterForRemoteNotificationsNotification";
// Object: the platform::Error.
inline const std::string didFailToRegisterForRemoteNotifications =
    "KeelsonDidFailToRegisterForRemoteNotificationsNotification";
// Object: the platform::NavigationAction, posted before every navigation decision.
inline const std::string decidePolicyForNavigationAction = "KeelsonDecidePolicyForNavigationActionNotification";
// No object; posted on every status-bar tap before the system handles it.
inline const std::string statusBarTapped = "KeelsonStatusBarTappedNotification";
// Makes the bridge view controller give the web view the initial focus.
inline const std::string viewDidAppear = "KeelsonViewDidAppear";
// Posted each time a temporary presentation window's root appears.
inline const std::string tmpViewControllerAppeared = "tmpViewControllerAppeared";
// The legacy plugin-compatibility layer's own open-URL notification. Object: the platform::Url.
inline const std::string legacyOpenURL = "KeelsonLegacyOpenURLNotification";
} // namespace KELNotificationName

} // namespace keelson
