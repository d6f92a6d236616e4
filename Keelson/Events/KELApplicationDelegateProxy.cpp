/*
 * Turns opened URLs and web-browsing activities into notifications on the default centre and keeps
 * the latest URL under a lock. The lock is held only for the one assignment or copy, never while
 * observers run, so an observer may call lastURL() itself.
 */
#include "Keelson/Events/KELApplicationDelegateProxy.h"

#include "Keelson/Events/KELNotifications.h"
#include "Platform/App/NotificationCenter.h"

namespace keelson {

KELApplicationDelegateProxy& KELApplicationDelegateProxy::shared()
{
    static KELApplicationDelegateProxy proxy;
    return proxy;
}

bool KELApplicationDelegateProxy::openURL(platform::Application&, const platform::Url& url,
                                          const platform::PropertyDictionary& options)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(KELNotificationName::openURL, KELNotificationDictionary{{"url", url}, {"options", options}});
    center.post(KELNotificationName::legacyOpenURL, url);
    *lastURL_.lock() = url;
    return true;
}

bool KELApplicationDelegateProxy::continueUserActivity(platform::Application&, const KELUserActivity& activity,
                                                       const KELRestorationHandler&)
{
    // False tells the caller that the activity was not taken; nothing is posted and lastURL stays
    // as it was.
    if (activity.activityType != KELUserActivity::browsingWebType || !activity.webpageURL)
        return false;
    // The URL is remembered before the post, so observers of the link already find it in
    // lastURL().
    const platform::Url& url = *activity.webpageURL;
    *lastURL_.lock() = url;
    platform::NotificationCenter::defaultCenter().post(KELNotificationName::openUniversalLink,
                                                       KELNotificationDictionary{{"url", url}});
    return true;
}

std::optional<platform::Url> KELApplicationDelegateProxy::lastURL() const { return *lastURL_.lock(); }

} // namespace keelson
