#include "TidewellKeelsonUpdater/Plugin/UpdateCycle.h"

#include "Platform/Net/Url.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Download/ArchiveVerification.h"
#include "TidewellKeelsonUpdater/Plugin/KeelsonUpdaterSettings.h"
#include "TidewellKeelsonUpdater/Server/AppVersion.h"
#include "TidewellKeelsonUpdater/Switching/BundleSwitching.h"
#include "TidewellKeelsonUpdater/Switching/ReadySignal.h"

#include <exception>

namespace tidewell {

UpdateCycle::UpdateCycle(UpdateCycleHost& host, std::shared_ptr<std::atomic<int>> runsInFlight)
    : host_(host), runsInFlight_(std::move(runsInFlight))
{
}

void UpdateCycle::start()
{
    const bool direct = host_.shouldUseDirectUpdate();
    const std::string plan = direct ? "Update will occur now." : "Update will occur next time app moves to background.";
    const std::string updateUrl = host_.settings().updateUrl;
    if (!platform::Url::parse(updateUrl)) {
        logger().error("Error no url or wrong format");
        return;
    }
    ++*runsInFlight_;
    // The host owns this cycle: holding the host keeps the cycle alive for the run.
    platform::Dispatch::global(platform::QoS::background)
        .async([this, host = host_.sharedCycleHost(), runs = runsInFlight_, direct, plan, updateUrl]() mutable {
            runUpdateCheck(direct, plan, updateUrl);
            host.reset();
            --*runs;
        });
}

void UpdateCycle::runUpdateCheck(bool direct, const std::string& plan, const std::string& updateUrl)
{
    // Nothing is downloaded while the sweep at load may still remove what downloads make.
    host_.waitForLeftoverSweep();

    // Each run ends its own task: runs may overlap, and the field names the latest.
    std::weak_ptr<UpdateCycleHost> weakHost = host_.sharedCycleHost();
    auto task = std::make_shared<std::atomic<platform::BackgroundTaskIdentifier>>(platform::invalidBackgroundTask);
    *task = platform::Application::shared().beginBackgroundTask(backgroundTaskName, [this, weakHost, task] {
        if (auto host = weakHost.lock())
            endUpdateTask(task->exchange(platform::invalidBackgroundTask));
        else
            platform::Application::shared().endBackgroundTask(task->exchange(platform::invalidBackgroundTask));
    });
    backgroundTaskID_ = task->load();

    logger().info("Check for update via " + updateUrl);
    const AppVersion answer = implementation().getLatest(updateUrl);
    const UpdateOutcome outcome = outcomeOf(answer, direct, plan);
    finishUpdateRun(outcome, answer.version, task->exchange(platform::invalidBackgroundTask));
}

void UpdateCycle::finishUpdateRun(const UpdateOutcome& outcome, const std::string& latestVersion,
                                  platform::BackgroundTaskIdentifier task)
{
    host_.sendBundleEvent("noNeedUpdate", outcome.bundle);
    host_.readySignal().sendReadyToJs(outcome.bundle, outcome.status);
    logger().info("endBackGroundTaskWithNotif " + outcome.status + " current: " + outcome.bundle.getVersionName() +
                  " latestVersionName: " + latestVersion);
    endUpdateTask(task);
}

void UpdateCycle::endUpdateTask(platform::BackgroundTaskIdentifier task)
{
    if (task == platform::invalidBackgroundTask) // the expiration handler ended it already
        return;
    platform::Application::shared().endBackgroundTask(task);
    backgroundTaskID_.compare_exchange_strong(task, platform::invalidBackgroundTask);
}

UpdateCycle::UpdateOutcome UpdateCycle::outcomeOf(const AppVersion& answer, bool direct, const std::string& plan)
{
    const BundleInfo current = implementation().getCurrentBundle();
    if (answer.error && !answer.error->empty()) {
        const std::string& error = *answer.error;
        logger().error("getLatest failed with error: " + error);
        if (error == "response_error")
            return downloadFailed(answer.version, current, "Network error: " + error);
        implementation().sendStats("backend_refusal", current.getVersionName());
        host_.sendVersionEvent("backendRefused", answer.version);
        return {current, error};
    }
    if (answer.message && !answer.message->empty()) {
        logger().info("API message: " + *answer.message);
        if (answer.breaking.value_or(false) || answer.major.value_or(false))
            notifyBreakingEvents(answer.version);
        implementation().sendStats("backend_refusal", current.getVersionName());
        host_.sendVersionEvent("backendRefused", answer.version);
        return {current, *answer.message};
    }
    if (answer.version == BundleInfo::ID_BUILTIN) {
        logger().info("Latest version is builtin");
        return directToBuiltin(direct, current);
    }
    if (!platform::Url::parse(answer.url)) {
        logger().error("Error no url or wrong format");
        return downloadFailed(answer.version, current, "Error no url or wrong format");
    }
    if (answer.version.empty() || answer.version == current.getVersionName()) {
        const std::string latest = "No need to update, " + current.getId() + " is the latest bundle.";
        logger().info(latest);
        return {current, latest};
    }
    return downloadAndApply(answer, direct, plan, current);
}

UpdateCycle::UpdateOutcome UpdateCycle::directToBuiltin(bool direct, const BundleInfo& current)
{
    if (direct && host_.splashscreenTimedOut()) {
        logger().info("Direct update skipped because splashscreen timeout occurred. Update will apply later.");
        direct = false;
    }
    if (direct) {
        logger().info("Direct update to builtin version");
        host_.noteDirectInstall();
        host_.bundleSwitching()._resetToLastSuccessful(false);
        return {implementation().getCurrentBundle(), "Updated to builtin version"};
    }
    logger().info("Setting next bundle to builtin");
    implementation().setNextBundle(std::string(BundleInfo::ID_BUILTIN));
    return {current, "Next update will be to builtin version"};
}

UpdateCycle::UpdateOutcome UpdateCycle::downloadAndApply(const AppVersion& answer, bool direct, const std::string& plan,
                                                         const BundleInfo& current)
{
    const std::string& version = answer.version;
    logger().info("New bundle: " + version + " found. Current is: " + current.getVersionName() + ". " + plan);
    try {
        const BundleInfo bundle = obtainBundle(answer);
        if (bundle.isErrorStatus()) {
            logger().error("Latest bundle already exists and is in error state. Aborting update.");
            return downloadFailed(version, current, "Latest version is in error state. Aborting update.");
        }
        if (auto mismatch = checksumMismatch(answer, bundle, current))
            return *mismatch;
        return applyBundle(bundle, direct, current);
    } catch (const std::exception& failure) {
        logger().error(std::string("Error downloading file ") + failure.what());
        return downloadFailed(version, implementation().getCurrentBundle(), "Error downloading file");
    }
}

BundleInfo UpdateCycle::obtainBundle(const AppVersion& answer)
{
    // Overlapping runs (a foreground check and a periodic tick) take turns: a
    // DOWNLOADING record found while holding the turn is then always a leftover of
    // a process that died, never a download still running.
    std::lock_guard turn(downloadTurn_);
    std::optional<BundleInfo> kept;
    for (const BundleInfo& known : implementation().list(true)) {
        if (known.getVersionName() != answer.version)
            continue;
        if (!keepsKnownBundle(known, answer))
            discardKnownBundle(known);
        else if (!kept)
            kept = known;
    }
    if (kept)
        return *kept;
    const std::string sessionKey = answer.sessionKey.value_or("");
    if (answer.manifest)
        return implementation().downloadManifest(*answer.manifest, answer.version, sessionKey);
    return implementation().download(answer.url, answer.version, sessionKey);
}

// A bundle of the new version is used again only when it is whole and PENDING or
// SUCCESS; an ERROR bundle whose folder is whole is the watchdog's verdict and is
// kept, so the run aborts on it. Every other record of the version (DELETED, a
// download that failed or died half-way) goes, and the version is downloaded again.
bool UpdateCycle::keepsKnownBundle(const BundleInfo& known, const AppVersion& answer)
{
    if (!implementation().bundleExists(known.getId()))
        return false;
    switch (known.status()) {
    case BundleStatus::ERROR:
        return true;
    case BundleStatus::PENDING:
    case BundleStatus::SUCCESS:
        // A bundle built from a manifest is checked file by file only as it is built.
        return !answer.manifest ||
            implementation().holdsWholeManifest(known.getId(), *answer.manifest, answer.sessionKey.value_or(""));
    default:
        return false;
    }
}

void UpdateCycle::discardKnownBundle(const BundleInfo& known)
{
    if (known.isDeleted())
        logger().info("Latest bundle already exists and will be deleted, download will overwrite it.");
    else
        logger().info("Latest bundle " + known.toString() + " is not whole, download will replace it.");
    std::error_code error;
    const std::optional<std::filesystem::path> folder = implementation().getBundleDirectory(known.getId());
    if (!folder || !std::filesystem::exists(*folder, error)) {
        implementation().saveBundleInfo(known.getId(), std::nullopt); // a record of nothing
        return;
    }
    // A broken bundle may still be queued as next, which deleting refuses for a
    // healthy one.
    implementation().setBundleStatus(known.getId(), BundleStatus::ERROR);
    if (implementation().deleteBundle(known.getId(), true))
        logger().info("Failed bundle deleted: " + known.toString());
    else
        logger().error("Failed to delete failed bundle: " + known.toString());
}

std::optional<UpdateCycle::UpdateOutcome>
UpdateCycle::checksumMismatch(const AppVersion& answer, const BundleInfo& bundle, const BundleInfo& current)
{
    std::optional<std::string> expected;
    try {
        expected = answerChecksumMismatch(bundle, answer, implementation().publicKey(), logger());
    } catch (...) {
        // A bundle whose checksum cannot be read is never verified: it must not stay
        // in the store for a later run to take as known.
        host_.deleteUnverified(bundle);
        throw;
    }
    if (!expected)
        return std::nullopt;
    logger().error("Error checksum " + bundle.getChecksum() + " " + *expected);
    implementation().sendStats("checksum_fail", bundle.getVersionName());
    host_.deleteUnverified(bundle);
    return downloadFailed(answer.version, current, "Error checksum");
}

UpdateCycle::UpdateOutcome UpdateCycle::applyBundle(const BundleInfo& bundle, bool direct, const BundleInfo& current)
{
    const bool timedOut = host_.splashscreenTimedOut();
    if (direct && !timedOut) {
        if (host_.hasDelayConditions()) {
            const std::string delayed = "Update delayed until delay conditions met";
            logger().info(delayed);
            return {bundle, delayed};
        }
        host_.noteDirectInstall();
        // A switch that did not happen is not reported as installed.
        if (!implementation().set(bundle.getId()))
            return refusedBundle(bundle);
        if (!host_.bundleSwitching()._reload()) {
            logger().error("Update to bundle: " + bundle.toString() + " Failed!");
            return {implementation().getCurrentBundle(), "update failed"};
        }
        return {bundle, "update installed"};
    }
    if (direct)
        logger().info(
            "Direct update skipped because splashscreen timeout occurred. Update will install on next app background.");
    // Nothing is announced before the bundle is queued: one the store refuses would
    // otherwise be reused by every later run and never install.
    if (!implementation().setNextBundle(bundle.getId()))
        return refusedBundle(bundle);
    host_.sendBundleEvent("updateAvailable", bundle);
    return {current, "update downloaded, will install next background"};
}

// The store refused to switch to or queue the bundle (its folder or index.html is
// gone): a failed update, and the bundle goes so that the next run downloads anew.
UpdateCycle::UpdateOutcome UpdateCycle::refusedBundle(const BundleInfo& bundle)
{
    logger().error("Update to bundle: " + bundle.toString() + " Failed!");
    implementation().setBundleStatus(bundle.getId(), BundleStatus::ERROR);
    host_.deleteUnverified(bundle);
    return downloadFailed(bundle.getVersionName(), implementation().getCurrentBundle(), "update failed");
}

UpdateCycle::UpdateOutcome UpdateCycle::downloadFailed(const std::string& version, const BundleInfo& current,
                                                       const std::string& status)
{
    implementation().sendStats("download_fail", current.getVersionName());
    host_.sendVersionEvent("downloadFailed", version);
    return {current, status};
}

void UpdateCycle::notifyBreakingEvents(const std::string& version)
{
    if (version.empty())
        return;
    host_.sendVersionEvent("breakingAvailable", version);
    host_.sendVersionEvent("majorAvailable", version);
}

} // namespace tidewell
