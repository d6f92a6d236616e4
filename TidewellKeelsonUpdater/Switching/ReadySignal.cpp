/*
 * Decides whether a newly loaded bundle works by whether its page reports in before a time-out.
 * notifyAppReady signals the semaphore and has the core mark the current bundle successful;
 * checkAppReady arms a watchdog that runs checkRevert, which rolls back a bundle not marked by
 * then. The watchdog goes by the bundle's status, while sendReadyToJs waits on the semaphore. A
 * failed bundle's record stays in the user defaults for takeLastFailedBundle to fetch.
 */
#include "TidewellKeelsonUpdater/Switching/ReadySignal.h"

#include "Platform/Store/UserDefaults.h"
#include "TidewellKeelsonUpdater/Bundles/BundleRecordJson.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Switching/BundleSwitching.h"

namespace tidewell {

ReadySignal::ReadySignal(std::weak_ptr<UpdaterPluginHost> host) : host_(std::move(host)) {}

ReadySignal::~ReadySignal()
{
    auto watchdog = watchdog_.lock();
    if (watchdog->appReadyCheck)
        watchdog->appReadyCheck->cancel();
}

// ---- the signal

namespace {

bool waitForSignal(platform::Semaphore& semaphore, std::chrono::milliseconds timeout, Logger& logger)
{
    if (semaphore.waitFor(timeout))
        return true;
    logger.error("Semaphore wait timed out after " + std::to_string(timeout.count()) + "ms");
    return false;
}

} // namespace

// The waits on global queues hold the semaphore and the logger, not the plugin,
// which may go while they wait.

void ReadySignal::semaphoreUp()
{
    auto host = host_.lock();
    if (!host)
        return;
    // semaphoreUp takes a signal and semaphoreDown gives one. With a zero wait at most one
    // leftover signal is removed; when there is none, a logged time-out after 0ms is the normal
    // outcome.
    platform::Dispatch::global(platform::QoS::defaultQoS).async([semaphore = semaphoreReady_, logger = host->logger()] {
        waitForSignal(*semaphore, std::chrono::milliseconds(0), *logger);
    });
}

void ReadySignal::semaphoreDown() { semaphoreReady_->signal(); }

bool ReadySignal::semaphoreWait(std::chrono::milliseconds timeout)
{
    auto host = host_.lock();
    return host ? waitForSignal(*semaphoreReady_, timeout, *host->logger()) : semaphoreReady_->waitFor(timeout);
}

void ReadySignal::sendReadyToJs(const BundleInfo& bundle, const std::string& status)
{
    auto host = host_.lock();
    if (!host)
        return;
    host->logger()->info("sendReadyToJs");
    platform::Dispatch::global(platform::QoS::defaultQoS)
        .async([weakHost = host_, semaphore = semaphoreReady_, logger = host->logger(),
                timeout = host->appReadyTimeout(), bundle, status] {
            // The outcome is ignored: "appReady" goes out after the signal or, failing that, after
            // the time-out.
            waitForSignal(*semaphore, timeout, *logger);
            auto host = weakHost.lock();
            if (!host)
                return;
            host->notifyListeners("appReady", keelson::JSObject{{"bundle", bundle.toJSON()}, {"status", status}}, true);
            if (host->autoSplashscreen())
                host->hideSplashscreen();
        });
}

BundleInfo ReadySignal::notifyAppReady()
{
    auto host = host_.lock();
    // Signalled before the host is tested, so a waiter is released even while the plugin is going.
    semaphoreDown();
    if (!host) // the plugin is going: there is no bundle to answer
        return BundleInfo(BundleInfo::VERSION_UNKNOWN, "", BundleStatus::ERROR, BundleInfo::DOWNLOADED_BUILTIN, "");
    TidewellUpdater& core = host->implementation();
    BundleInfo current = core.getCurrentBundle();
    // This success is what checkRevert looks for; the watchdog is not cancelled here and finds it
    // when it fires.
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
    auto watchdog = watchdog_.lock();
    // One watchdog at a time: a reload replaces the pending one, so the older page's deadline does
    // not cut short the newer page's time.
    if (watchdog->appReadyCheck)
        watchdog->appReadyCheck->cancel();
    const std::uint64_t armed = ++watchdog->armedCount;
    watchdog->appReadyCheck = std::make_shared<platform::WorkItem>([weakHost = host_, armed] {
        auto host = weakHost.lock();
        if (!host)
            return;
        ReadySignal& signal = host->readySignal();
        // Runs before watchdog_ is locked, because a roll-back reloads and so comes back into
        // checkAppReady, which takes that lock.
        signal.checkRevert();
        // The roll-back's reload may have armed a newer watchdog; that one stays.
        auto pending = signal.watchdog_.lock();
        // If watchdog 1 rolls back and the reload arms number 2, the count is 2, not 1, and the
        // newer item is kept. Without a new arming the count is still 1 and the pointer is
        // cleared.
        if (pending->armedCount == armed)
            pending->appReadyCheck.reset();
    });
    platform::Dispatch::after(timeout, watchdog->appReadyCheck);
    host->logger()->info("Wait for " + std::to_string(timeout.count()) + " ms, then check for notifyAppReady");
}

bool ReadySignal::watchdogPending() const { return watchdog_.lock()->appReadyCheck != nullptr; }

void ReadySignal::checkRevert()
{
    auto host = host_.lock();
    if (!host)
        return;
    Logger& logger = *host->logger();
    TidewellUpdater& core = host->implementation();
    BundleInfo current = core.getCurrentBundle();
    if (current.isBuiltin()) {
        logger.info("Built-in bundle is active. We skip the check for notifyAppReady.");
        return;
    }
    logger.info("Current bundle is: " + current.toString());
    // SUCCESS alone counts; a bundle in another state at this point is taken as not having
    // reported.
    if (current.getStatus() == bundleStatusText(BundleStatus::SUCCESS).text) {
        logger.info("notifyAppReady was called. This is fine: " + current.toString());
        return;
    }
    logger.error("notifyAppReady was not called, roll back current bundle: " + current.toString());
    logger.error("Did you forget to call 'notifyAppReady()' in your Keelson App code?");
    host->notifyListeners("updateFailed", keelson::JSObject{{"bundle", current.toJSON()}}, false);
    persistLastFailedBundle(current);
    core.sendStats("update_fail", current.getVersionName());
    // The failure is marked before the roll-back, so a run that ends in between leaves an ERROR
    // bundle, which setInitialPath will not load. current is a local object and still names the
    // failed bundle once the markers move.
    core.setFailed(current.getId());
    host->bundleSwitching()._resetToLastSuccessful(true);
    if (!host->autoDeleteFailed())
        return;
    logger.info("Deleting failing bundle: " + current.toString());
    // Comes last, so the roll-back can move the web view off this folder before it is removed. A
    // failed deletion is just logged.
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
        // The record overwrites an earlier one, so the latest failure is kept. An encoding error
        // is logged and does not stop the roll-back.
        std::string json = encodeBundleRecord(bundle);
        platform::UserDefaults& defaults = host->userDefaults();
        defaults.set(lastFailedBundleDefaultsKey, platform::Bytes(json.begin(), json.end()));
        defaults.synchronize();
    } catch (const keelson::CodingError& error) {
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
        // A stored object of another type joins the decoding errors below, so it is logged and
        // removed like them.
        if (!stored)
            throw keelson::CodingError(keelson::CodingError::Kind::typeMismatch, {}, "The record is not data.");
        BundleInfo bundle = decodeBundleRecord(std::string(stored->begin(), stored->end()));
        if (bundle.isUnknown())
            return std::nullopt;
        // Removed before it is returned, so a failure is not handed out again by the next call.
        defaults.remove(lastFailedBundleDefaultsKey);
        defaults.synchronize();
        return bundle;
    } catch (const keelson::CodingError& error) {
        host->logger()->error(std::string("Failed to read failed bundle info ") + error.what());
        defaults.remove(lastFailedBundleDefaultsKey);
        defaults.synchronize();
        return std::nullopt;
    }
}

} // namespace tidewell
