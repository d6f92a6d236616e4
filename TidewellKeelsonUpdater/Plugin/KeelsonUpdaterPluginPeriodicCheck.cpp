/*
 * Repeats the update check on a timer: each tick asks for the latest version on a background queue
 * and starts a background download when its name differs from the current bundle's. The settings
 * are tested once, when the timer is set up, but the url is read again at each tick.
 */
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

#include "Platform/Net/Url.h"
#include "Platform/Threads/Dispatch.h"
#include "Platform/Threads/RepeatingTimer.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Server/AppVersion.h"

namespace tidewell {

void KeelsonUpdaterPlugin::checkForUpdateAfterDelay()
{
    const UpdaterSettings now = settings();
    if (now.periodCheckDelay == 0 || !_isAutoUpdateEnabled())
        return;
    if (!platform::Url::parse(now.updateUrl)) {
        logger_->error("Error no url or wrong format");
        return;
    }
    // A repeated call replaces the old timer instead of leaving two ticking.
    if (periodicUpdateTimer_)
        periodicUpdateTimer_->invalidate();
    // Weak, so that the timer the plugin holds does not keep the plugin alive in turn.
    std::weak_ptr<KeelsonUpdaterPlugin> weakSelf = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    periodicUpdateTimer_ = platform::RepeatingTimer::scheduled(
        std::chrono::seconds(now.periodCheckDelay), [weakSelf](platform::RepeatingTimer& timer) {
            auto self = weakSelf.lock();
            if (!self) {
                timer.invalidate();
                return;
            }
            // Counted before queueing, so a run still waiting in the queue is included.
            ++*self->updateRunsInFlight_;
            platform::Dispatch::global(platform::QoS::background)
                .async([self, runs = self->updateRunsInFlight_]() mutable {
                    const AppVersion answer = self->implementation_->getLatest(self->settings().updateUrl);
                    if (answer.version != self->implementation_->getCurrentBundle().getVersionName()) {
                        self->logger_->info("New version found: " + answer.version);
                        self->backgroundDownload();
                    }
                    // The plugin is released before the count drops; runs keeps the counter itself
                    // alive even if this was the last reference.
                    self.reset();
                    --*runs;
                });
        });
}

} // namespace tidewell
