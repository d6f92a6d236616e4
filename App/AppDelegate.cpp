/*
 * Passes the platform's callbacks on to the runtime in the runtime's own types. URLs and
 * activities go to one shared proxy, whose answer is returned unchanged, while the results of push
 * registration are posted on the default notification centre for whoever observes them. The push
 * callbacks exist only outside the shared-library build.
 */
#include "App/AppDelegate.h"

#include "Keelson/Events/KELApplicationDelegateProxy.h"
#include "Keelson/Events/KELNotifications.h"
#include "Platform/App/NotificationCenter.h"

namespace app {

bool AppDelegate::didFinishLaunching(platform::Application&, const platform::LaunchOptions&) { return true; }

bool AppDelegate::openURL(platform::Application& application, const platform::Url& url,
                          const platform::OpenURLOptions& options)
{
    return keelson::KELApplicationDelegateProxy::shared().openURL(application, url, options);
}

// Only the activity's type and web address cross over to the runtime; the handler is wrapped so
// that restored objects find their way back to the platform.
bool AppDelegate::continueUserActivity(platform::Application& application, const platform::UserActivity& activity,
                                       const platform::RestorationHandler& restorationHandler)
{
    return keelson::KELApplicationDelegateProxy::shared().continueUserActivity(
        application, keelson::KELUserActivity{activity.activityType, activity.webpageURL},
        forwardingRestorationHandler(restorationHandler));
}

keelson::KELRestorationHandler forwardingRestorationHandler(platform::RestorationHandler platformHandler)
{
    // The closure owns the handler, so it may be called after continueUserActivity has returned.
    // Emptiness is tested at the call, so the runtime gets a callable handler either way.
    return [platformHandler = std::move(platformHandler)](const std::optional<std::vector<std::any>>& objects) {
        if (platformHandler)
            platformHandler(objects);
    };
}

#ifndef APP_SHARED_LIBRARY_BUILD
void AppDelegate::didRegisterForRemoteNotifications(platform::Application&, const platform::Bytes& deviceToken)
{
    platform::NotificationCenter::defaultCenter().post(keelson::KELNotificationName::didRegisterForRemoteNotifications,
                                                       deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotifications(platform::Application&, const platform::Error& error)
{
    platform::NotificationCenter::defaultCenter().post(
        keelson::KELNotificationName::didFailToRegisterForRemoteNotifications, error);
}

void AppDelegate::didReceiveRemoteNotification(platform::Application&, const platform::PropertyDictionary&,
                                               const platform::FetchCompletionHandler& completion)
{
    // The completion is optional; an empty one is skipped.
    if (completion)
        completion(platform::BackgroundFetchResult::noData);
}
#endif

} // namespace app
