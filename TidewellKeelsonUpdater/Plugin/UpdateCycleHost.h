#pragma once

// What the automatic update cycle needs from the updater plugin: the core, the
// logger, the two switching halves, the settings and direct-update decisions, the
// events it sends and the removal of a bundle that failed its check.
// KeelsonUpdaterPlugin implements it.
//
// Every member may be called from any thread.

#include <memory>
#include <string>

namespace tidewell {

class BundleInfo;
class BundleSwitching;
class Logger;
class ReadySignal;
class TidewellUpdater;
struct UpdaterSettings;

class UpdateCycleHost {
public:
    virtual ~UpdateCycleHost() = default;

    // Shares the ownership of the host: a run keeps its host alive until it ends.
    virtual std::shared_ptr<UpdateCycleHost> sharedCycleHost() = 0;

    virtual TidewellUpdater& implementation() = 0;
    virtual const std::shared_ptr<Logger>& logger() const = 0;
    virtual BundleSwitching& bundleSwitching() = 0;
    virtual ReadySignal& readySignal() = 0;
    // The settings as read at load, with the page's changes.
    virtual UpdaterSettings settings() const = 0;
    // Blocks until the sweep of leftovers started at load has finished.
    virtual void waitForLeftoverSweep() const = 0;

    // ---- the direct-update decision ----
    // Whether a found update is installed at once.
    virtual bool shouldUseDirectUpdate() = 0;
    // The splash-screen cover timed out since it was last shown.
    virtual bool splashscreenTimedOut() const = 0;
    virtual bool hasDelayConditions() const = 0;
    // Records a direct install (once per process in "onLaunch" mode).
    virtual void noteDirectInstall() = 0;

    // ---- events, and the bundle a failed check leaves ----
    virtual void sendBundleEvent(const std::string& eventName, const BundleInfo& bundle) = 0;
    virtual void sendVersionEvent(const std::string& eventName, const std::string& version) = 0;
    virtual void deleteUnverified(const BundleInfo& bundle) = 0;
};

} // namespace tidewell
