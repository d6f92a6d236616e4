#pragma once

// The ready signal and its watchdog. After each switch the page has
// appReadyTimeout milliseconds to call "notifyAppReady"; the watchdog then keeps
// a bundle that did and rolls back one that did not, marking it failed, keeping
// its record for "getFailedUpdate" and, with autoDeleteFailed, deleting its
// folder. The ready signal is one counting semaphore: "notifyAppReady" signals
// it, sendReadyToJs waits on it (at most appReadyTimeout) before the retained
// "appReady" event.
//
// Made by the plugin once it is held by a shared pointer; it keeps the plugin
// weakly. The watchdog runs on the main thread, the waits on global queues.

#include "Platform/Threads/Dispatch.h"
#include "Platform/Threads/Guarded.h"
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"
#include "TidewellKeelsonUpdater/Plugin/UpdaterPluginHost.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tidewell {

class ReadySignal {
public:
    static inline const std::string lastFailedBundleDefaultsKey = "KeelsonUpdater.lastFailedBundle";

    explicit ReadySignal(std::weak_ptr<UpdaterPluginHost> host);
    // Cancels a pending watchdog.
    ~ReadySignal();
    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;

    // ---- the signal (any thread) ----
    // Drops a signal left from before (at load and at each reload), on a global queue.
    void semaphoreUp();
    // One signal: the page said it is ready.
    void semaphoreDown();
    // Waits up to timeout for a signal; false (and the time-out line) without one.
    bool semaphoreWait(std::chrono::milliseconds timeout);
    // On a global queue: waits for the signal (at most appReadyTimeout), then sends
    // the retained "appReady" {bundle, status} and hides the splash screen when
    // autoSplashscreen is set.
    void sendReadyToJs(const BundleInfo& bundle, const std::string& status);

    // The page's "notifyAppReady": signals, marks the current bundle successful
    // (setSuccess with autoDeletePrevious) and answers it as read before that.
    BundleInfo notifyAppReady();

    // ---- the watchdog (main thread) ----
    // Replaces a pending watchdog with one that runs checkRevert after appReadyTimeout.
    void checkAppReady();
    // Keeps builtin and a SUCCESS bundle; rolls any other current bundle back.
    void checkRevert();
    // A watchdog is armed and has not run yet.
    bool watchdogPending() const;

    // ---- the last failed bundle, in the user-defaults store ----
    void persistLastFailedBundle(const BundleInfo& bundle);
    // For "getFailedUpdate": the stored record other than "unknown", removed as it
    // is read (an unreadable one is logged and removed too); none otherwise.
    std::optional<BundleInfo> takeLastFailedBundle();

private:
    std::weak_ptr<UpdaterPluginHost> host_;
    // Shared with the waits on global queues.
    std::shared_ptr<platform::Semaphore> semaphoreReady_ = std::make_shared<platform::Semaphore>(0);
    struct Watchdog {
        std::shared_ptr<platform::WorkItem> appReadyCheck;
        // Tells a watchdog that ran whether it is still the pending one.
        std::uint64_t armedCount = 0;
    };
    platform::Guarded<Watchdog> watchdog_;
};

} // namespace tidewell
