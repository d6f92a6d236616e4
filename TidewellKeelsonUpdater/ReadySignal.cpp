/*
 * Waits for the page to report that the current bundle works, and rolls the bundle back when no
 * report comes in time. notifyAppReady() signals a semaphore and marks the bundle successful; the
 * job queued by sendReadyToJs() waits on that semaphore before it sends "appReady". The watchdog
 * armed by checkAppReady() runs checkRevert(), which looks at the bundle's status and not at the
 * semaphore. A failed bundle is recorded in user defaults before the roll-back, for
 * takeLastFailedBundle() to hand out later. Queued work holds the host weakly and does nothing
 * once it is gone.
 */
#include "TidewellKeelsonUpdater/ReadySignal.h"

#include "Platform/UserDefaults.h"
#include "TidewellKeelsonUpdater/BundleRecordJson.h"
#include "TidewellKeelsonUpdater/BundleSwitching.h"
#include "TidewellKeelsonUpdater/Logger.h"
#include "TidewellKeelsonUpdater/TidewellUpdater.h"

namespace tidewell {

ReadySignal::ReadySignal(std::weak_ptr<UpdaterPluginHost> host) : host_(std::move(host)) {}

ReadySignal::~ReadySignal()
{
    std::lock_guard lock(watchdogMutex_);
    if (appReadyCheck_)
        appReadyCheck_->cancel();
}

// ---- the signal

void ReadySignal::semaphoreUp()
{
    // Takes one signal off the semaphore if one is there. The zero time-out means it does not wait
    // for one; finding none is logged as a time-out after 0ms.
    platform::Dispatch::global(platform::QoS::defaultQoS).async([weakHost = host_] {
        if (auto host = weakHost.lock())
            host->readySignal().semaphoreWait(std::chrono::milliseconds(0));
    });
}

void ReadySignal::semaphoreDown() { semaphoreReady_.signal(); }

bool ReadySignal::semaphoreWait(std::chrono::milliseconds timeout)
{
    if (semaphoreReady_.waitFor(timeout))
        return true;
    if (auto host = host_.lock())
        host->logger()->error("Semaphore wait timed out after " + std::to_string(timeout.count()) + "ms");
    return false;
}

void ReadySignal::sendReadyToJs(const BundleInfo& bundle, const std::string& status)
{
    if (auto host = host_.lock())
        host->logger()->info("sendReadyToJs");
    // The wait holds the plugin for at most the ready time-out.
    platform::Dispatch::global(platform::QoS::defaultQoS).async([weakHost = host_, bundle, status] {
        auto host = weakHost.lock();
        if (!host)
            return;
        // The result is ignored on purpose: "appReady" is sent, and the splash screen hidden,
        // after a time-out too.
        host->readySignal().semaphoreWait(host->appReadyTimeout());
        host->notifyListeners("appReady", keelson::JSObject{{"bundle", bundle.toJSON()}, {"status", status}}, true);
        if (host->autoSplashscreen())
            host->hideSplashscreen();
    });
}

BundleInfo ReadySignal::notifyAppReady()
{
    auto host = host_.lock();
    // Signalled before the host is checked, so a waiting sendReadyToJs() job is released even when
    // there is no bundle to answer.
    semaphoreDown();
    if (!host) // the plugin is going: there is no bundle to answer
        return BundleInfo(BundleInfo::VERSION_UNKNOWN, "", BundleStatus::ERROR, BundleInfo::DOWNLOADED_BUILTIN, "");
    TidewellUpdater& core = host->implementation();
    BundleInfo current = core.getCurrentBundle();
    // This status is what checkRevert() looks for; without it the watchdog would roll the bundle
    // back.
    core.setSuccess(current, host->autoDeletePrevious());
    host->logger()->info("Current bundle loaded successfully. [notifyAppReady was called] " + current.toString());
    return current;
}

// ---- the watchdog

void ReadySignal::checkAppReady()
{
    auto host = host_.lock();
    if (!host)
        return;
    std::chrono::milliseconds timeout = host->appReadyTimeout();
    auto item = std::make_shared<std::shared_ptr<platform::WorkItem>>();
    *item = std::make_shared<platform::WorkItem>([weakHost = host_, self = std::weak_ptr(item)] {
        auto host = weakHost.lock();
        if (!host)
            return;
        ReadySignal& signal = host->readySignal();
        // Runs before the mutex is taken, because a reload inside it may arm a new watchdog, and
        // checkAppReady() locks the same mutex.
        signal.checkRevert();
        // The roll-back's reload may have armed a newer watchdog; that one stays.
        std::lock_guard lock(signal.watchdogMutex_);
        if (auto ran = self.lock(); ran && signal.appReadyCheck_ == *ran)
            signal.appReadyCheck_.reset();
    });
    {
        std::lock_guard lock(watchdogMutex_);
        // Each call restarts the wait. With a time-out of 10000 ms, a second call 2000 ms after
        // the first cancels the first item, and the check comes 12000 ms after the first call.
        if (appReadyCheck_)
            appReadyCheck_->cancel();
        appReadyCheck_ = *item;
    }
    host->logger()->info("Wait for " + std::to_string(timeout.count()) + " ms, then check for notifyAppReady");
    platform::Dispatch::after(timeout, *item);
}

bool ReadySignal::watchdogPending() const
{
    std::lock_guard lock(watchdogMutex_);
    return appReadyCheck_ != nullptr;
}

void ReadySignal::checkRevert()
{
    auto host = host_.lock();
    if (!host)
        return;
    Logger& logger = *host->logger();
    TidewellUpdater& core = host->implementation();
    BundleInfo current = core.getCurrentBundle();
    // The builtin bundle is not rolled back, whether or not the page reported ready.
    if (current.isBuiltin()) {
        logger.info("Built-in bundle is active. We skip the check for notifyAppReady.");
        return;
    }
    logger.info("Current bundle is: " + current.toString());
    if (current.getStatus() == bundleStatusText(BundleStatus::SUCCESS).text) {
        logger.info("notifyAppReady was called. This is fine: " + current.toString());
        return;
    }
    logger.error("notifyAppReady was not called, roll back current bundle: " + current.toString());
    logger.error("Did you forget to call 'notifyAppReady()' in your Keelson App code?");
    host->notifyListeners("updateFailed", keelson::JSObject{{"bundle", current.toJSON()}}, false);
    // The local copy was taken before the reset, so the steps from here on keep naming the failed
    // bundle even after another one becomes current.
    persistLastFailedBundle(current);
    core.sendStats("update_fail", current.getVersionName());
    // While the bundle still exists, its ERROR status lets UpdateCycle abort on this version
    // instead of installing it again.
    core.setBundleStatus(current.getId(), BundleStatus::ERROR);
    host->bundleSwitching()._resetToLastSuccessful(true);
    if (!host->autoDeleteFailed())
        return;
    logger.info("Deleting failing bundle: " + current.toString());
    // Deleting comes after the reset, which is there to move the app off this bundle first.
    if (core.deleteBundle(current.getId(), false))
        logger.info("Delete version deleted: " + current.toString());
    else
        logger.error("Failed to delete failed bundle: " + current.toString());
}

// ---- the last failed bundle

void ReadySignal::persistLastFailedBundle(const BundleInfo& bundle)
{
    auto host = host_.lock();
    if (!host)
        return;
    try {
        std::string json = encodeBundleRecord(bundle);
        platform::UserDefaults& defaults = host->userDefaults();
        defaults.set(lastFailedBundleDefaultsKey, platform::Bytes(json.begin(), json.end()));
        defaults.synchronize();
    } catch (const keelson::CodingError& error) {
        // A record that cannot be encoded is only logged, so checkRevert() still goes on to the
        // roll-back.
        host->logger()->error(std::string("Failed to persist failed bundle info ") + error.what());
    }
}

std::optional<BundleInfo> ReadySignal::takeLastFailedBundle()
{
    auto host = host_.lock();
    if (!host)
        return std::nullopt;
    platform::UserDefaults& defaults = host->userDefaults();
    if (!defaults.object(lastFailedBundleDefaultsKey))
        return std::nullopt;
    std::optional<platform::Bytes> stored = defaults.bytes(lastFailedBundleDefaultsKey);
    try {
        // A value is stored under the key but is not bytes. Throwing sends it through the same
        // clean-up as a record that does not decode.
        if (!stored)
            throw keelson::CodingError(keelson::CodingError::Kind::typeMismatch, {}, "The record is not data.");
        BundleInfo bundle = decodeBundleRecord(std::string(stored->begin(), stored->end()));
        if (bundle.isUnknown())
            return std::nullopt;
        // Removed before it is returned, so a later call does not report the same failure again.
        defaults.remove(lastFailedBundleDefaultsKey);
        defaults.synchronize();
        return bundle;
    } catch (const keelson::CodingError& error) {
        host->logger()->error(std::string("Failed to read failed bundle info ") + error.what());
        // An unreadable record is dropped as well; otherwise each later call would fail on it and
        // log the same error.
        defaults.remove(lastFailedBundleDefaultsKey);
        defaults.synchronize();
        return std::nullopt;
    }
}

} // namespace tidewell
