/*
 * Brings the plugin up at load: it creates the helpers, reads the settings, cleans up after a
 * change of native build, selects the initial bundle path and starts the lifecycle observers and
 * the periodic check. The order matters, since later steps use the settings and the helpers made
 * earlier. If the settings cannot be read, load stops there, before any bundle is touched or any
 * observer is added.
 */
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

#include "Platform/Store/UserDefaults.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Switching/BundleSwitching.h"
#include "TidewellKeelsonUpdater/Switching/ReadySignal.h"
#include "TidewellKeelsonUpdater/Switching/SplashscreenCover.h"

#include <exception>
#include <set>

namespace tidewell {

void KeelsonUpdaterPlugin::load()
{
    auto self = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    // The helpers get weak pointers to the plugin because the plugin owns them; strong ones would
    // form a cycle.
    bundleSwitching_ = std::make_shared<BundleSwitching>(std::weak_ptr<UpdaterPluginHost>(self));
    readySignal_ = std::make_shared<ReadySignal>(std::weak_ptr<UpdaterPluginHost>(self));

    setUpLogging();
    readySignal_->semaphoreUp();
    if (!readSettings()) {
        logger_->error("unable to force reload, the plugin might fallback to the builtin version");
        return;
    }
    const UpdaterSettings read = settings();
    splashscreenCover_ =
        std::make_shared<SplashscreenCover>(std::weak_ptr<UpdaterPluginHost>(self), read.autoSplashscreenLoader,
                                            std::chrono::milliseconds(read.autoSplashscreenTimeout));
    implementation_->autoReset();

    const std::optional<std::string> latestBuild = environment_.defaults->string(latestNativeBuildVersionKey);
    // Must be worked out before checkNativeBuild, which overwrites the stored build. With "41"
    // stored and "42" running this is true; afterwards "42" is stored, and the next start of the
    // same build gives false.
    wasRecentlyInstalledOrUpdated_ = !latestBuild || *latestBuild == "0" || *latestBuild != read.currentBuildVersion;
    if (read.resetWhenUpdate)
        checkNativeBuild();
    // After the native build check, whose deletions the sweep must not race.
    sweepLeftovers();

    // A failure here is only logged: the observers and the periodic check are still set up.
    if (!bundleSwitching_->setInitialPath())
        logger_->error("unable to force reload, the plugin might fallback to the builtin version");
    observeLifecycle();
    delayUpdateUtils_->checkCancelDelay(CancelDelaySource::killed);
    // Startup takes the same path as a return to the foreground, by calling the handler directly.
    appMovedToForeground();
    checkForUpdateAfterDelay();
}

void KeelsonUpdaterPlugin::sweepLeftovers()
{
    // The closure holds the plugin strongly, so the core stays valid while the sweep runs.
    // Standard exceptions are logged here and do not leave the closure.
    leftoverSweep_.start([self = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this())] {
        try {
            self->implementation_->sweepLeftovers();
        } catch (const std::exception& failure) {
            self->logger_->error(std::string("The sweep of leftovers stopped: ") + failure.what());
        }
    });
}

void KeelsonUpdaterPlugin::checkNativeBuild()
{
    platform::UserDefaults& defaults = *environment_.defaults;
    const std::string build = settings().currentBuildVersion;
    // No stored build reads as "0", so a first install skips the deletions and just records its
    // build. Going from "41" to "42" resets the bundle first, then deletes.
    const std::string latestBuild = defaults.string(latestNativeBuildVersionKey).value_or("0");
    if (latestBuild != "0" && latestBuild != build) {
        bundleSwitching_->_resetToLastSuccessful(false);
        for (const BundleInfo& bundle : implementation_->list(false)) {
            logger_->info("Deleting obsolete bundle: " + bundle.getId());
            if (!implementation_->deleteBundle(bundle.getId(), true))
                logger_->error("Delete failed, id " + bundle.getId() + " doesn't exist");
        }
        // Listed again after the deletions, so the ids passed on reflect what is still recorded;
        // empty ids are left out.
        std::set<std::string> recorded;
        for (const BundleInfo& bundle : implementation_->list(true))
            if (!bundle.getId().empty())
                recorded.insert(bundle.getId());
        implementation_->cleanupDownloadDirectories(recorded);
    }
    defaults.set(latestNativeBuildVersionKey, build);
    defaults.synchronize();
}

void KeelsonUpdaterPlugin::observeLifecycle()
{
    std::weak_ptr<KeelsonUpdaterPlugin> weakSelf = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    // The backend posts the lifecycle on the main thread; the observers run there.
    const std::pair<const std::string*, void (KeelsonUpdaterPlugin::*)()> observed[] = {
        {&platform::ApplicationNotification::didEnterBackground, &KeelsonUpdaterPlugin::appMovedToBackground},
        {&platform::ApplicationNotification::willEnterForeground, &KeelsonUpdaterPlugin::appMovedToForeground},
    };
    // The handler is copied into the closure under a new name, since C++17 does not let a lambda
    // capture a structured binding directly. The weak pointer makes a notification that arrives
    // after the plugin is gone do nothing.
    for (const auto& [name, member] : observed)
        platform::NotificationCenter::defaultCenter().addObserver(
            *name,
            [weakSelf, handler = member](const platform::Notification&) {
                if (auto self = weakSelf.lock())
                    (self.get()->*handler)();
            },
            nullptr, this);
}

} // namespace tidewell
