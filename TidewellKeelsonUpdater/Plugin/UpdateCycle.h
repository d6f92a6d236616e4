#pragma once

// The automatic update cycle of the updater plugin: one check against the update
// server, on a background queue, then the download of a newer bundle and its
// install, at once (direct update) or at the next background. Every outcome ends
// with "noNeedUpdate" and the retained "appReady". Owned by the plugin, which it
// reaches through UpdateCycleHost.

#include "Platform/App/Application.h"
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"
#include "TidewellKeelsonUpdater/Plugin/UpdateCycleHost.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tidewell {

struct AppVersion;

class UpdateCycle {
public:
    // The name of each run's background task.
    static inline const std::string backgroundTaskName = "Finish Download Tasks";

    // runsInFlight counts the automatic runs started and not yet finished; each run
    // counts itself out once it has let its host go.
    UpdateCycle(UpdateCycleHost& host, std::shared_ptr<std::atomic<int>> runsInFlight);

    // Starts one run on a background queue; none without a valid update URL.
    void start();
    // The task of the latest run still going; invalid between runs.
    platform::BackgroundTaskIdentifier backgroundTaskID() const { return backgroundTaskID_.load(); }

private:
    struct UpdateOutcome {
        BundleInfo bundle;
        std::string status;
    };

    void runUpdateCheck(bool direct, const std::string& plan, const std::string& updateUrl);
    UpdateOutcome outcomeOf(const AppVersion& answer, bool direct, const std::string& plan);
    UpdateOutcome directToBuiltin(bool direct, const BundleInfo& current);
    UpdateOutcome downloadAndApply(const AppVersion& answer, bool direct, const std::string& plan,
                                   const BundleInfo& current);
    BundleInfo obtainBundle(const AppVersion& answer);
    bool keepsKnownBundle(const BundleInfo& known, const AppVersion& answer);
    void discardKnownBundle(const BundleInfo& known);
    std::optional<UpdateOutcome> checksumMismatch(const AppVersion& answer, const BundleInfo& bundle,
                                                  const BundleInfo& current);
    UpdateOutcome applyBundle(const BundleInfo& bundle, bool direct, const BundleInfo& current);
    UpdateOutcome refusedBundle(const BundleInfo& bundle);
    // "downloadFailed" with its statistic, then the outcome for the current bundle.
    UpdateOutcome downloadFailed(const std::string& version, const BundleInfo& current, const std::string& status);
    // "breakingAvailable" then "majorAvailable", each {"version"}, for a non-empty version.
    void notifyBreakingEvents(const std::string& version);
    void finishUpdateRun(const UpdateOutcome& outcome, const std::string& latestVersion,
                         platform::BackgroundTaskIdentifier task);
    void endUpdateTask(platform::BackgroundTaskIdentifier task);
    Logger& logger() const { return *host_.logger(); }
    TidewellUpdater& implementation() { return host_.implementation(); }

    UpdateCycleHost& host_;
    std::shared_ptr<std::atomic<int>> runsInFlight_;
    std::atomic<platform::BackgroundTaskIdentifier> backgroundTaskID_{platform::invalidBackgroundTask};
    std::mutex downloadTurn_;
};

} // namespace tidewell
