#pragma once

// Class-level entry points to the application events for code that has no proxy at
// hand, and the status-bar tap hook.

#include "Keelson/Events/KELUserActivity.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Net/Url.h"
#include "Platform/Store/PropertyValue.h"

#include <functional>
#include <optional>

namespace keelson {

class KELBridge {
public:
    // Named KELNotificationName::statusBarTapped, without object.
    static platform::Notification statusBarTappedNotification();
    static std::optional<platform::Url> getLastUrl();
    // Through the shared proxy, with the shared application.
    static bool handleOpenUrl(const platform::Url& url, const platform::PropertyDictionary& options);
    static bool handleContinueActivity(const KELUserActivity& activity,
                                       const KELRestorationHandler& restorationHandler);

    // The tap action a backend with a status bar installs: it posts the
    // status-bar-tapped notification, then runs the system's own handling. An
    // action that is already wrapped comes back unchanged, so a tap posts once.
    // A desktop window has no status bar: no backend of ours installs it yet.
    static std::function<void()> wrapStatusBarTapAction(std::function<void()> systemTapAction);

    KELBridge() = delete;
};

} // namespace keelson
