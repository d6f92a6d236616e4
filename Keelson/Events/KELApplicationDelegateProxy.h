#pragma once

// Where the application delegate hands opened URLs and continued activities: each
// becomes a runtime notification (see KELNotifications.h) that any plugin can
// observe, and the URL is remembered as lastURL. Notifications are posted
// synchronously on the calling thread (the main thread).

#include "Keelson/Events/KELUserActivity.h"
#include "Platform/App/Application.h"
#include "Platform/Net/Url.h"
#include "Platform/Store/PropertyValue.h"
#include "Platform/Threads/Guarded.h"

#include <optional>

namespace keelson {

class KELApplicationDelegateProxy {
public:
    static KELApplicationDelegateProxy& shared();

    // Posts the runtime's then the legacy layer's open-URL notification; always true.
    bool openURL(platform::Application& application, const platform::Url& url,
                 const platform::PropertyDictionary& options);
    // Takes only a web-browsing activity with a page URL; it is posted as a universal
    // link. The restoration handler is never called.
    bool continueUserActivity(platform::Application& application, const KELUserActivity& activity,
                              const KELRestorationHandler& restorationHandler);

    // The last URL opened or universal link received; readable from any thread.
    std::optional<platform::Url> lastURL() const;

private:
    platform::Guarded<std::optional<platform::Url>> lastURL_;
};

} // namespace keelson
