#pragma once

// What the application tells the app it runs: launching, the lifecycle steps, opened
// URLs, continued activities and remote notifications, with the records they carry.

#include "Platform/App/ScreenAppearance.h"
#include "Platform/Base/Error.h"
#include "Platform/Net/Url.h"
#include "Platform/Store/PropertyValue.h"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Application;
class Window;

enum class ApplicationState { active, inactive, background };

namespace ApplicationNotification {
inline const std::string willResignActive = "ApplicationWillResignActiveNotification";
inline const std::string didEnterBackground = "ApplicationDidEnterBackgroundNotification";
inline const std::string willEnterForeground = "ApplicationWillEnterForegroundNotification";
inline const std::string didBecomeActive = "ApplicationDidBecomeActiveNotification";
inline const std::string willTerminate = "ApplicationWillTerminateNotification";
} // namespace ApplicationNotification

using LaunchOptions = PropertyDictionary;
// What came with an opened URL (the application that sent it, say); a desktop sends none.
using OpenURLOptions = PropertyDictionary;

// An activity handed to the app to continue. On a desktop, an https link opened with
// the app continues a web-browsing activity with that page.
struct UserActivity {
    static inline const std::string browsingWebType = "BrowsingWeb";

    std::string activityType;
    std::optional<Url> webpageURL;
};

// Receives the objects that restore a continued activity; nullopt when there are none.
using RestorationHandler = std::function<void(const std::optional<std::vector<std::any>>&)>;

// What a remote-notification fetch came to; the values are the phone platform's.
enum class BackgroundFetchResult { newData = 0, noData = 1, failed = 2 };
using FetchCompletionHandler = std::function<void(BackgroundFetchResult)>;

// Every callback has a default that does nothing (and answers false), so a delegate
// answers only what it handles.
//
// Remote (push) notifications have no service on a desktop: the three push
// callbacks are never called by the GTK backend, only by the simulated device
// (HeadlessBackend) and by tests.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // The framework hands over the window the main interface made, before launching ends.
    virtual void setWindow(std::shared_ptr<Window>) {}
    virtual bool didFinishLaunching(Application&, const LaunchOptions&) { return true; }
    virtual void willResignActive(Application&) {}
    virtual void didEnterBackground(Application&) {}
    virtual void willEnterForeground(Application&) {}
    virtual void didBecomeActive(Application&) {}
    virtual void willTerminate(Application&) {}

    // Whether the app took the URL.
    virtual bool openURL(Application&, const Url&, const OpenURLOptions&) { return false; }
    // Whether the app continues the activity; it may hand restoring objects to the handler.
    virtual bool continueUserActivity(Application&, const UserActivity&, const RestorationHandler&) { return false; }
    virtual void didRegisterForRemoteNotifications(Application&, const Bytes& /*deviceToken*/) {}
    virtual void didFailToRegisterForRemoteNotifications(Application&, const Error&) {}
    // The completion is to be called once; a delegate that does not handle the
    // notification leaves it uncalled.
    virtual void didReceiveRemoteNotification(Application&, const PropertyDictionary& /*userInfo*/,
                                              const FetchCompletionHandler&)
    {
    }
    // The orientations the window may take, asked whenever it is laid out or
    // rotated; nullopt leaves it to the window's root controller.
    virtual std::optional<InterfaceOrientationMask> supportedInterfaceOrientations(Application&, Window&)
    {
        return std::nullopt;
    }
};

} // namespace platform
