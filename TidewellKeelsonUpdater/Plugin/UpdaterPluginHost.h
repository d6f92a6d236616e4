#pragma once

// What bundle switching and the ready signal need from the updater plugin: its
// bridge (kept weakly by the plugin), its events, the settings they read, the core,
// the logger and the user-defaults store. KeelsonUpdaterPlugin implements it; tests
// implement it without a plugin.
//
// Every member may be called from any thread.

#include "Keelson/JS/JSValue.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace keelson {
class KELBridgeProtocol;
}
namespace platform {
class UserDefaults;
}

namespace tidewell {

class BundleSwitching;
class Logger;
class ReadySignal;
class TidewellUpdater;

class UpdaterPluginHost {
public:
    virtual ~UpdaterPluginHost() = default;

    // The bridge the plugin is registered with; nullptr once it is gone (or before).
    virtual std::shared_ptr<keelson::KELBridgeProtocol> bridge() const = 0;
    // Sends the event to the page's listeners; a retained one waits for the first.
    virtual void notifyListeners(const std::string& eventName, const keelson::JSObject& data,
                                 bool retainUntilConsumed) = 0;

    virtual TidewellUpdater& implementation() = 0;
    virtual const std::shared_ptr<Logger>& logger() const = 0;
    // Where "KeelsonUpdater.lastFailedBundle" is kept.
    virtual platform::UserDefaults& userDefaults() = 0;
    // The folder the builtin bundle is served from: the app package's "public".
    virtual std::filesystem::path builtinBundleFolder() const = 0;

    // ---- settings, as read at load (and changed by the page where it may) ----
    virtual std::chrono::milliseconds appReadyTimeout() const = 0;
    virtual bool keepUrlPathAfterReload() const = 0;
    virtual bool autoDeleteFailed() const = 0;
    virtual bool autoDeletePrevious() const = 0;
    virtual bool autoSplashscreen() const = 0;

    // Takes the splash screen down once the ready signal came or timed out; called
    // only when autoSplashscreen() is true, from a background queue.
    virtual void hideSplashscreen() = 0;

    // The two halves own no reference to each other: each reaches the other
    // through the plugin that owns both.
    virtual BundleSwitching& bundleSwitching() = 0;
    virtual ReadySignal& readySignal() = 0;
};

} // namespace tidewell
