#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

#include "Platform/Threads/Dispatch.h"
#include "Platform/Net/Url.h"
#include "TidewellKeelsonUpdater/Server/AppVersion.h"
#include "TidewellKeelsonUpdater/Switching/BundleSwitching.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Switching/ReadySignal.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include <exception>

namespace tidewell {

void KeelsonUpdaterPlugin::backgroundDownload()
{
    const bool direct = shouldUseDirectUpdate();
    const std::string plan =
        direct ? "Update will occur now." : "Update will occur next time app moves to background.";
    const std::string updateUrl = settings().updateUrl;
    if (!platform::Url::parse(updateUrl)) {
        logger_->error("Error no url or wrong format");
        return;
    }
    ++*updateRunsInFlight_;
    auto self = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    platform::Dispatch::global(platform::QoS::background).async(
        [self, runs = updateRunsInFlight_, direct, plan, updateUrl]() mutable {
            self->runUpdateCheck(direct, plan, updateUrl);
            self.reset();
            --*runs;
        });
}

void KeelsonUpdaterPlugin::runUpdateCheck(bool direct, const std::string& plan, const std::string& updateUrl)
{
    // Each run ends its own task: runs may overlap, and the field names the latest.
    std::weak_ptr<KeelsonUpdaterPlugin> weakSelf = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    auto task = std::make_shared<std::atomic<platform::BackgroundTaskIdentifier>>(platform::invalidBackgroundTask);
    *task = platform::Application::shared().beginBackgroundTask(updateTaskName, [weakSelf, task] {
        if (auto self = weakSelf.lock())
            self->endUpdateTask(task->exchange(platform::invalidBackgroundTask));
        else
            platform::Application::shared().endBackgroundTask(task->exchange(platform::invalidBackgroundTask));
    });
    backgroundTaskID_ = task->load();

    logger_->info("Check for update via " + updateUrl);
    const AppVersion answer = implementation_->getLatest(updateUrl);
    const UpdateOutcome outcome = outcomeOf(answer, direct, plan);
    finishUpdateRun(outcome, answer.version, task->exchange(platform::invalidBackgroundTask));
}

void KeelsonUpdaterPlugin::finishUpdateRun(const UpdateOutcome& outcome, const std::string& latestVersion,
                                           platform::BackgroundTaskIdentifier task)
{
    sendBundleEvent("noNeedUpdate", outcome.bundle);
    readySignal_->sendReadyToJs(outcome.bundle, outcome.status);
    logger_->info("endBackGroundTaskWithNotif " + outcome.status + " current: " + outcome.bundle.getVersionName()
                  + " latestVersionName: " + latestVersion);
    endUpdateTask(task);
}

void KeelsonUpdaterPlugin::endUpdateTask(platform::BackgroundTaskIdentifier task)
{
    if (task == platform::invalidBackgroundTask) // the expiration handler ended it already
        return;
    platform::Application::shared().endBackgroundTask(task);
    backgroundTaskID_.compare_exchange_strong(task, platform::invalidBackgroundTask);
}

KeelsonUpdaterPlugin::UpdateOutcome KeelsonUpdaterPlugin::outcomeOf(const AppVersion& answer, bool direct,
                                                                     const std::string& plan)
{
    const BundleInfo current = implementation_->getCurrentBundle();
    if (answer.error && !answer.error->empty()) {
        const std::string& error = *answer.error;
        logger_->error("getLatest failed with error: " + error);
        if (error == "response_error")
            return downloadFailed(answer.version, current, "Network error: " + error);
        implementation_->sendStats("backend_refusal", current.getVersionName());
        sendVersionEvent("backendRefused", answer.version);
        return {current, error};
    }
    if (answer.message && !answer.message->empty()) {
        logger_->info("API message: " + *answer.message);
        if (answer.breaking.value_or(false) || answer.major.value_or(false))
            notifyBreakingEvents(answer.version);
        implementation_->sendStats("backend_refusal", current.getVersionName());
        sendVersionEvent("backendRefused", answer.version);
        return {current, *answer.message};
    }
    if (answer.version == BundleInfo::ID_BUILTIN) {
        logger_->info("Latest version is builtin");
        return directToBuiltin(direct, current);
    }
    if (!platform::Url::parse(answer.url)) {
        logger_->error("Error no url or wrong format");
        return downloadFailed(answer.version, current, "Error no url or wrong format");
    }
    if (answer.version.empty() || answer.version == current.getVersionName()) {
        const std::string latest = "No need to update, " + current.getId() + " is the latest bundle.";
        logger_->info(latest);
        return {current, latest};
    }
    return downloadAndApply(answer, direct, plan, current);
}

KeelsonUpdaterPlugin::UpdateOutcome KeelsonUpdaterPlugin::directToBuiltin(bool direct, const BundleInfo& current)
{
    if (direct && splashscreenTimedOut()) {
        logger_->info("Direct update skipped because splashscreen timeout occurred. Update will apply later.");
        direct = false;
    }
    if (direct) {
        logger_->info("Direct update to builtin version");
        noteDirectInstall();
        bundleSwitching_->_resetToLastSuccessful(false);
        return {implementation_->getCurrentBundle(), "Updated to builtin version"};
    }
    logger_->info("Setting next bundle to builtin");
    implementation_->setNextBundle(std::string(BundleInfo::ID_BUILTIN));
    return {current, "Next update will be to builtin version"};
}

KeelsonUpdaterPlugin::UpdateOutcome KeelsonUpdaterPlugin::downloadAndApply(const AppVersion& answer, bool direct,
                                                                            const std::string& plan,
                                                                            const BundleInfo& current)
{
    const std::string& version = answer.version;
    logger_->info("New bundle: " + version + " found. Current is: " + current.getVersionName() + ". " + plan);
    try {
        const BundleInfo bundle = obtainBundle(answer);
        if (bundle.isErrorStatus()) {
            logger_->error("Latest bundle already exists and is in error state. Aborting update.");
            return downloadFailed(version, current, "Latest version is in error state. Aborting update.");
        }
        if (auto mismatch = checksumMismatch(answer, bundle, current))
            return *mismatch;
        return applyBundle(bundle, direct, current);
    } catch (const std::exception& failure) {
        logger_->error(std::string("Error downloading file ") + failure.what());
        return downloadFailed(version, implementation_->getCurrentBundle(), "Error downloading file");
    }
}

BundleInfo KeelsonUpdaterPlugin::obtainBundle(const AppVersion& answer)
{
    if (std::optional<BundleInfo> known = implementation_->getBundleInfoByVersionName(answer.version)) {
        if (!known->isDeleted())
            return *known;
        logger_->info("Latest bundle already exists and will be deleted, download will overwrite it.");
        if (implementation_->deleteBundle(known->getId(), true))
            logger_->info("Failed bundle deleted: " + known->toString());
        else
            logger_->error("Failed to delete failed bundle: " + known->toString());
    }
    const std::string sessionKey = answer.sessionKey.value_or("");
    if (answer.manifest)
        return implementation_->downloadManifest(*answer.manifest, answer.version, sessionKey);
    return implementation_->download(answer.url, answer.version, sessionKey);
}

std::optional<KeelsonUpdaterPlugin::UpdateOutcome> KeelsonUpdaterPlugin::checksumMismatch(const AppVersion& answer,
                                                                                          const BundleInfo& bundle,
                                                                                          const BundleInfo& current)
{
    std::string expected;
    try {
        expected = CryptoCipher::decryptChecksum(answer.checksum, implementation_->publicKey(), *logger_);
    } catch (...) {
        // A bundle whose checksum cannot be read is never verified: it must not stay
        // in the store for a later run to take as known.
        deleteUnverified(bundle);
        throw;
    }
    // A manifest bundle was checked file by file as it was built.
    if (answer.manifest || (!expected.empty() && bundle.getChecksum() == expected))
        return std::nullopt;
    logger_->error("Error checksum " + bundle.getChecksum() + " " + expected);
    implementation_->sendStats("checksum_fail", bundle.getVersionName());
    deleteUnverified(bundle);
    return downloadFailed(answer.version, current, "Error checksum");
}

KeelsonUpdaterPlugin::UpdateOutcome KeelsonUpdaterPlugin::applyBundle(const BundleInfo& bundle, bool direct,
                                                                       const BundleInfo& current)
{
    const bool timedOut = splashscreenTimedOut();
    if (direct && !timedOut) {
        if (hasDelayConditions()) {
            const std::string delayed = "Update delayed until delay conditions met";
            logger_->info(delayed);
            return {bundle, delayed};
        }
        noteDirectInstall();
        // A switch that did not happen is not reported as installed.
        if (!implementation_->set(bundle.getId()) || !bundleSwitching_->_reload()) {
            logger_->error("Update to bundle: " + bundle.toString() + " Failed!");
            return {implementation_->getCurrentBundle(), "update failed"};
        }
        return {bundle, "update installed"};
    }
    if (direct)
        logger_->info(
            "Direct update skipped because splashscreen timeout occurred. Update will install on next app background.");
    sendBundleEvent("updateAvailable", bundle);
    implementation_->setNextBundle(bundle.getId());
    return {current, "update downloaded, will install next background"};
}

KeelsonUpdaterPlugin::UpdateOutcome KeelsonUpdaterPlugin::downloadFailed(const std::string& version,
                                                                         const BundleInfo& current,
                                                                         const std::string& status)
{
    implementation_->sendStats("download_fail", current.getVersionName());
    sendVersionEvent("downloadFailed", version);
    return {current, status};
}

void KeelsonUpdaterPlugin::notifyBreakingEvents(const std::string& version)
{
    if (version.empty())
        return;
    sendVersionEvent("breakingAvailable", version);
    sendVersionEvent("majorAvailable", version);
}

} // namespace tidewell
