#pragma once

// The splash screen over the web view while a direct update may switch bundles
// under the user's eyes: shown when the application goes to the background with
// a direct mode, taken down once "appReady" is sent, or after its time-out. The
// screen itself is the "SplashScreen" plugin's, reached through the bridge by
// its JS name and called with the plugin calls "autoShowSplashscreen" and
// "autoHideSplashscreen"; the cover adds a spinner over the view while it shows.
//
// Every operation runs on the main thread; a call from another thread is moved
// there. The time-out flag is read from any thread.

#include "Platform/App/ActivityIndicatorOverlay.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Plugin/UpdaterPluginHost.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace tidewell {

class SplashscreenCover : public std::enable_shared_from_this<SplashscreenCover> {
public:
    // withLoader: autoSplashscreenLoader; timeout: autoSplashscreenTimeout, 0 for none.
    SplashscreenCover(std::weak_ptr<UpdaterPluginHost> host, bool withLoader, std::chrono::milliseconds timeout);
    ~SplashscreenCover();
    SplashscreenCover(const SplashscreenCover&) = delete;
    SplashscreenCover& operator=(const SplashscreenCover&) = delete;

    // Clears the time-out flag, asks the plugin to show its screen, adds the loader
    // and arms the time-out.
    void showSplashscreen();
    // Disarms the time-out, removes the loader and asks the plugin to hide its screen.
    void hideSplashscreen();

    // The last cover timed out before "appReady": direct updates wait for the next
    // background until the next showSplashscreen.
    bool autoSplashscreenTimedOut() const { return autoSplashscreenTimedOut_.load(); }
    // The loader overlay while it is on the view (main thread).
    const std::shared_ptr<platform::ActivityIndicatorOverlay>& splashscreenLoaderView() const
    {
        return splashscreenLoaderView_;
    }

    struct Operation;

private:
    // Main thread only, called by the two above.
    void addSplashscreenLoader();
    void removeSplashscreenLoader();
    void scheduleSplashscreenTimeout();
    void cancelSplashscreenTimeout();

    // Runs the member now on the main thread, or later there from any other.
    void onMain(void (SplashscreenCover::*member)());
    // Calls the "SplashScreen" plugin's operation; false without a plugin host or bridge.
    bool callSplashScreenPlugin(const Operation& operation);

    std::weak_ptr<UpdaterPluginHost> host_;
    const bool withLoader_;
    const std::chrono::milliseconds timeout_;
    std::atomic<bool> autoSplashscreenTimedOut_{false};
    // Main thread only. The overlay is its own transparent container on the view.
    std::shared_ptr<platform::WorkItem> autoSplashscreenTimeoutWorkItem_;
    std::shared_ptr<platform::ActivityIndicatorOverlay> splashscreenLoaderView_;
};

} // namespace tidewell
