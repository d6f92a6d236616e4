/*
 * Forwards URL and activity events to the shared delegate proxy and wraps status-bar tap actions
 * so that a tap is also posted as a notification. It holds no state: the last URL is the proxy's.
 */
#include "Keelson/Events/KELBridge.h"

#include "Keelson/Events/KELApplicationDelegateProxy.h"
#include "Keelson/Events/KELNotifications.h"
#include "Platform/App/Application.h"

namespace keelson {

namespace {

// Its own type, so that a wrapped action can be recognised.
struct StatusBarTapAction {
    std::function<void()> systemTapAction;

    void operator()() const
    {
        // The post is synchronous, so observers have finished before the system's action starts.
        platform::NotificationCenter::defaultCenter().post(KELNotificationName::statusBarTapped);
        if (systemTapAction)
            systemTapAction();
    }
};

} // namespace

platform::Notification KELBridge::statusBarTappedNotification() { return {KELNotificationName::statusBarTapped, {}}; }

std::optional<platform::Url> KELBridge::getLastUrl() { return KELApplicationDelegateProxy::shared().lastURL(); }

bool KELBridge::handleOpenUrl(const platform::Url& url, const platform::PropertyDictionary& options)
{
    return KELApplicationDelegateProxy::shared().openURL(platform::Application::shared(), url, options);
}

bool KELBridge::handleContinueActivity(const KELUserActivity& activity, const KELRestorationHandler& restorationHandler)
{
    return KELApplicationDelegateProxy::shared().continueUserActivity(platform::Application::shared(), activity,
                                                                      restorationHandler);
}

std::function<void()> KELBridge::wrapStatusBarTapAction(std::function<void()> systemTapAction)
{
    // target() matches the exact stored type, so it is null for a foreign action and for an empty
    // function. Both get wrapped; with an empty one a tap just posts.
    if (systemTapAction.target<StatusBarTapAction>())
        return systemTapAction;
    return StatusBarTapAction{std::move(systemTapAction)};
}

} // namespace keelson
