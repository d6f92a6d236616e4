#pragma once

#include "Keelson/Events/KELUserActivity.h"
#include "Platform/App/Application.h"

#include <memory>

namespace app {

// The application delegate: it holds the window and the app-wide orientation lock
// that the app's plugins change, and hands everything else on to the runtime:
// opened URLs and continued activities to its application-delegate proxy, the
// outcomes of push registration as runtime notifications on the default centre.
class AppDelegate : public platform::ApplicationDelegate {
public:
    void setWindow(std::shared_ptr<platform::Window> made) override { window = std::move(made); }
    bool didFinishLaunching(platform::Application& application, const platform::LaunchOptions& options) override;
    std::optional<platform::InterfaceOrientationMask> supportedInterfaceOrientations(platform::Application&,
                                                                                     platform::Window&) override
    {
        return orientationLock;
    }

    bool openURL(platform::Application& application, const platform::Url& url,
                 const platform::OpenURLOptions& options) override;
    bool continueUserActivity(platform::Application& application, const platform::UserActivity& activity,
                              const platform::RestorationHandler& restorationHandler) override;

#ifdef APP_SHARED_LIBRARY_BUILD
    // This build's delegate answers the five lifecycle events by doing nothing, and
    // has no remote-notification callbacks.
    void willResignActive(platform::Application&) override {}
    void didEnterBackground(platform::Application&) override {}
    void willEnterForeground(platform::Application&) override {}
    void didBecomeActive(platform::Application&) override {}
    void willTerminate(platform::Application&) override {}
#else
    // Posts the runtime's notification with the raw token bytes as object.
    void didRegisterForRemoteNotifications(platform::Application& application,
                                           const platform::Bytes& deviceToken) override;
    // Posts the runtime's failure notification with the error as object.
    void didFailToRegisterForRemoteNotifications(platform::Application& application,
                                                 const platform::Error& error) override;
    // Nothing of the payload goes anywhere: the completion hears "no data" at once.
    void didReceiveRemoteNotification(platform::Application& application, const platform::PropertyDictionary& userInfo,
                                      const platform::FetchCompletionHandler& completion) override;
#endif

    // Set by the framework once the main interface made the window.
    std::shared_ptr<platform::Window> window;
    // Written on the main thread only: here, by the orientation plugin and by the
    // app's view controller (which repairs an empty lock).
    platform::InterfaceOrientationMask orientationLock = platform::OrientationMask::portrait;
};

// The restoration handler the runtime's proxy calls: the objects it is given (or
// none) reach the platform's handler, when there is one.
keelson::KELRestorationHandler forwardingRestorationHandler(platform::RestorationHandler platformHandler);

} // namespace app
