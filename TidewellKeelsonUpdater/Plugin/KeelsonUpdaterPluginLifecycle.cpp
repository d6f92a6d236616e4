/*
 * Reacts to the application changing between foreground and background. Coming forward reviews the
 * delay conditions and starts an update check if auto update is on; going back records the time,
 * reviews the conditions again and installs the bundle marked as next if none is left. The direct
 * update helpers decide whether an update may be applied at once, from the configured mode and
 * from flags that are used up.
 */
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Switching/BundleSwitching.h"
#include "TidewellKeelsonUpdater/Switching/ReadySignal.h"
#include "TidewellKeelsonUpdater/Switching/SplashscreenCover.h"

namespace tidewell {

void KeelsonUpdaterPlugin::appMovedToForeground()
{
    const BundleInfo current = implementation_->getCurrentBundle();
    implementation_->sendStats("app_moved_to_foreground", current.getVersionName());
    // The check must precede the removal of the timestamp: without it a background condition would
    // measure its time from 1970 and be dropped at once. Both precede the update check, so that it
    // finds the list already reviewed.
    delayUpdateUtils_->checkCancelDelay(CancelDelaySource::foreground);
    delayUpdateUtils_->unsetBackgroundTimestamp();
    if (_isAutoUpdateEnabled()) {
        backgroundDownload();
    } else {
        if (instanceHasServerUrl())
            implementation_->sendStats("blocked_by_server_url", current.getVersionName());
        logger_->info("Auto update is disabled");
        readySignal_->sendReadyToJs(current, "disabled");
    }
    readySignal_->checkAppReady();
}

void KeelsonUpdaterPlugin::appMovedToBackground()
{
    const BundleInfo current = implementation_->getCurrentBundle();
    implementation_->sendStats("app_moved_to_background", current.getVersionName());
    logger_->info("Check for pending update");
    if (autoSplashscreen()) {
        const bool autoUpdate = _isAutoUpdateEnabled();
        if (!autoUpdate)
            logger_->warn("autoSplashscreen is enabled but autoUpdate is disabled. Splashscreen will not be shown. "
                          "Enable autoUpdate or disable autoSplashscreen.");
        // The mode is copied and the lock released within this statement; shouldUseDirectUpdate
        // locks shared_ itself.
        const std::string mode = shared_.lock()->settings.directUpdateMode;
        if (shouldUseDirectUpdate()) {
            if (autoUpdate)
                showSplashscreen();
        } else if (mode == "false") {
            logger_->warn("autoSplashscreen is enabled but directUpdate is not configured for immediate updates. "
                          "Set directUpdate to 'always' or disable autoSplashscreen.");
        } else if (mode == "atInstall" || mode == "onLaunch") {
            logger_->info("autoSplashscreen is enabled but directUpdate is set to \"" + mode +
                          "\". This is normal. Skipping autoSplashscreen logic.");
        }
    }
    // Saved on each move to the background, as the start of the time that the next foreground
    // check measures.
    delayUpdateUtils_->setBackgroundTimestamp(environment_.clock().time_since_epoch().count());
    // Date and version conditions may be dropped here, while background and kill conditions stay.
    // installNext comes last so that it sees the result.
    delayUpdateUtils_->checkCancelDelay(CancelDelaySource::background);
    installNext();
}

// Not a plain query: in "atInstall" mode the call that gets true also clears the flag, and later
// calls get false. A splashscreen timeout overrules every mode, and leaves that flag untouched
// because it is tested first.
bool KeelsonUpdaterPlugin::shouldUseDirectUpdate()
{
    if (splashscreenTimedOut())
        return false;
    const std::string mode = shared_.lock()->settings.directUpdateMode;
    if (mode == "false")
        return false;
    if (mode == "always")
        return true;
    if (mode == "atInstall")
        return wasRecentlyInstalledOrUpdated_.exchange(false); // once per install
    if (mode == "onLaunch")
        return !onLaunchDirectUpdateUsed_;
    logger_->error("Invalid directUpdateMode: \"" + mode +
                   "\". Supported values are: \"false\", \"always\", \"atInstall\", \"onLaunch\". "
                   "Defaulting to false behavior.");
    return false;
}

// Matters only for "onLaunch": after the first direct install, shouldUseDirectUpdate answers false
// in that mode.
void KeelsonUpdaterPlugin::noteDirectInstall()
{
    auto shared = shared_.lock();
    if (shared->settings.directUpdateMode != "onLaunch")
        return;
    onLaunchDirectUpdateUsed_ = true;
    shared->settings.directUpdate = false;
}

// Without a cover there is nothing to time out, so the answer is false.
bool KeelsonUpdaterPlugin::splashscreenTimedOut() const
{
    return splashscreenCover_ && splashscreenCover_->autoSplashscreenTimedOut();
}

bool KeelsonUpdaterPlugin::hasDelayConditions() const { return delayUpdateUtils_->storedConditionCount() > 0; }

void KeelsonUpdaterPlugin::installNext()
{
    if (hasDelayConditions()) {
        logger_->info("Update delayed until delay conditions met");
        return;
    }
    const BundleInfo current = implementation_->getCurrentBundle();
    const BundleInfo next = implementation_->getNextBundle();
    // Version names are compared, not ids: a next bundle with another id but the current version
    // name is not installed.
    if (next.isErrorStatus() || next.getVersionName() == current.getVersionName())
        return;
    logger_->info("Next bundle is: " + next.toString());
    // The reload is tried only if the bundle could be set, and the marker is cleared only after
    // both have succeeded.
    if (implementation_->set(next.getId()) && bundleSwitching_->_reload()) {
        logger_->info("Updated to bundle: " + next.toString());
        implementation_->setNextBundle(std::nullopt); // removes the marker
        environment_.defaults->synchronize();
    } else {
        // The marker stays, so the next background tries again.
        logger_->error("Update to bundle: " + next.toString() + " Failed!");
    }
}

} // namespace tidewell
