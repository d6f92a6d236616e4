#pragma once

// The live updater as the page sees it: the plugin "KeelsonUpdater". It reads its
// settings from its section of keelson.config.json at load, points the local scheme
// at the current bundle, answers the page's 31 methods and sends the updater's
// events. It owns the updater core, the core's logger, the delay utility, the
// bundle switching, the ready signal and the update cycle.
//
// One concern per source file, all in Plugin/:
//   KeelsonUpdaterPlugin.cpp                construction, load, the host interfaces
//   KeelsonUpdaterPluginMethodTable.cpp     the method table, in the page's order
//   KeelsonUpdaterPluginBundleMethods.cpp   the methods over bundles and switching
//   KeelsonUpdaterPluginServerMethods.cpp   "getLatest" and the channel methods
//   KeelsonUpdaterPluginSettingMethods.cpp  URLs, custom id, delays, versions, flags
//   KeelsonUpdaterPluginDownload.cpp        "download": download, then verify
//   KeelsonUpdaterPluginEvents.cpp          download progress and the events it sends
//   KeelsonUpdaterPluginStartup.cpp         the start-up sequence and the native build check
//   KeelsonUpdaterPluginLifecycle.cpp       foreground, background, the direct-update
//                                           decision and installing the next bundle
//   KeelsonUpdaterPluginPeriodicCheck.cpp   the repeating check
// Beside it: Plugin/KeelsonUpdaterSettings.h reads the configuration section,
// Plugin/UpdateCycle.h runs the automatic check-download-apply cycle, and
// Switching/SplashscreenCover.h covers the web view while a direct update may happen.
//
// Plugin methods run on the bridge queue; "download", "getLatest" and the channel
// methods settle their calls from a background queue. Fields the page can change
// (URLs, flags) are guarded by one mutex, since background work reads them.
//
// The phone's shake menu has no desktop form and is left out: "setShakeMenu" and
// "isShakeMenuEnabled" keep and answer the flag, nothing else reads it.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Application.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Threads/Guarded.h"
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"
#include "TidewellKeelsonUpdater/Plugin/DelayUpdateUtils.h"
#include "TidewellKeelsonUpdater/Plugin/KeelsonUpdaterSettings.h"
#include "TidewellKeelsonUpdater/Plugin/LeftoverSweepGate.h"
#include "TidewellKeelsonUpdater/Plugin/UpdateCycle.h"
#include "TidewellKeelsonUpdater/Plugin/UpdateCycleHost.h"
#include "TidewellKeelsonUpdater/Plugin/UpdaterPluginHost.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class RepeatingTimer;
}

namespace tidewell {

class SplashscreenCover;

class BundleSwitching;
class ReadySignal;
class TidewellUpdater;

// Where the plugin keeps what it keeps: the app's stores unless a test gives its own.
struct UpdaterEnvironment {
    platform::UserDefaults* defaults = nullptr; // must outlive the plugin
    std::filesystem::path libraryDir;
    std::shared_ptr<const platform::AppPackage> package;
    std::function<std::string()> deviceId;
    // The moment the background timestamp and the delay conditions are read against.
    DelayUpdateUtils::Clock clock = DelayUpdateUtils::systemNow;

    // The standard user defaults, the data container's library directory, the
    // running app's package and the keychain's device identifier.
    static UpdaterEnvironment standard();
};

class KeelsonUpdaterPlugin final : public keelson::KELPlugin,
                                   public keelson::KELBridgedPlugin,
                                   public UpdaterPluginHost,
                                   public UpdateCycleHost {
public:
    static inline const std::string pluginVersion = "7.27.4";
    static inline const std::string customIdDefaultsKey = "KeelsonUpdater.customId";
    static inline const std::string updateUrlDefaultsKey = "KeelsonUpdater.updateUrl";
    static inline const std::string statsUrlDefaultsKey = "KeelsonUpdater.statsUrl";
    static inline const std::string channelUrlDefaultsKey = "KeelsonUpdater.channelUrl";
    // The application build that last ran with "resetWhenUpdate" in force.
    static inline const std::string latestNativeBuildVersionKey = "LatestNativeBuildVersion";
    static inline const std::string& updateTaskName = UpdateCycle::backgroundTaskName;

    // Over UpdaterEnvironment::standard(); the class registry's factory.
    KeelsonUpdaterPlugin();
    explicit KeelsonUpdaterPlugin(UpdaterEnvironment environment);
    ~KeelsonUpdaterPlugin() override;

    std::string identifier() const override { return "KeelsonUpdaterPlugin"; }
    std::string jsName() const override { return "KeelsonUpdater"; }
    const std::vector<keelson::KELPluginMethod>& pluginMethods() const override;

    // Logging set-up, the settings, the core's values, the native build check, the
    // sweep of leftovers (on a background queue), the initial path, the lifecycle
    // observers, one foreground run and the periodic check.
    void load() override;

    // ---- the page's methods, in the table's order ----
    void download(const keelson::KELPluginCallPtr& call);
    void setUpdateUrl(const keelson::KELPluginCallPtr& call);
    void setStatsUrl(const keelson::KELPluginCallPtr& call);
    void setChannelUrl(const keelson::KELPluginCallPtr& call);
    void set(const keelson::KELPluginCallPtr& call);
    void list(const keelson::KELPluginCallPtr& call);
    void deleteBundle(const keelson::KELPluginCallPtr& call); // "delete"
    void setBundleError(const keelson::KELPluginCallPtr& call);
    void reset(const keelson::KELPluginCallPtr& call);
    void current(const keelson::KELPluginCallPtr& call);
    void reload(const keelson::KELPluginCallPtr& call);
    void notifyAppReady(const keelson::KELPluginCallPtr& call);
    // "setDelay" is declared without a member: the bridge's "does not respond" path.
    void setMultiDelay(const keelson::KELPluginCallPtr& call);
    void cancelDelay(const keelson::KELPluginCallPtr& call);
    void getLatest(const keelson::KELPluginCallPtr& call);
    void setChannel(const keelson::KELPluginCallPtr& call);
    void unsetChannel(const keelson::KELPluginCallPtr& call);
    void getChannel(const keelson::KELPluginCallPtr& call);
    void listChannels(const keelson::KELPluginCallPtr& call);
    void setCustomId(const keelson::KELPluginCallPtr& call);
    void getDeviceId(const keelson::KELPluginCallPtr& call);
    void getPluginVersion(const keelson::KELPluginCallPtr& call);
    void next(const keelson::KELPluginCallPtr& call);
    void isAutoUpdateEnabled(const keelson::KELPluginCallPtr& call);
    void getBuiltinVersion(const keelson::KELPluginCallPtr& call);
    void isAutoUpdateAvailable(const keelson::KELPluginCallPtr& call);
    void getNextBundle(const keelson::KELPluginCallPtr& call);
    void getFailedUpdate(const keelson::KELPluginCallPtr& call);
    void setShakeMenu(const keelson::KELPluginCallPtr& call);
    void isShakeMenuEnabled(const keelson::KELPluginCallPtr& call);

    // Progress of a download, installed as the core's progress callback: the
    // "download" event, and "downloadComplete" at 100, with their statistics.
    void notifyDownload(const std::string& id, int percent, bool ignoreMultipleOfTen);

    // Auto update is on, the update URL is set and the instance has no server URL
    // (which logs a warning at each evaluation).
    bool _isAutoUpdateEnabled();
    // The settings as read at load, with the page's changes.
    UpdaterSettings settings() const override;
    // The updater cannot reach its server: no application id or no version name.
    // The reason is logged at load; server work is refused with it.
    std::optional<std::string> networkBlockedReason() const;

    // ---- the update cycle ----
    // Observers of the application's return to the foreground and going to the background.
    void appMovedToForeground();
    void appMovedToBackground();
    // Whether a found update is installed at once, by directUpdateMode; "atInstall"
    // answers true once per install, "onLaunch" until the first direct install.
    bool shouldUseDirectUpdate() override;
    // At background: switches to the queued next bundle unless delay conditions hold.
    void installNext();
    // One automatic check against the update server, on a background queue; every
    // outcome ends with "noNeedUpdate" and the retained "appReady".
    void backgroundDownload() { updateCycle_->start(); }
    // Starts the repeating check every periodCheckDelay seconds on this thread's run loop.
    void checkForUpdateAfterDelay();
    // The splash-screen cover around direct updates (any thread; runs on main).
    void showSplashscreen();
    SplashscreenCover& splashscreenCover() { return *splashscreenCover_; }
    // The task of the latest update run still going; invalid between runs.
    platform::BackgroundTaskIdentifier backgroundTaskID() const { return updateCycle_->backgroundTaskID(); }
    // Automatic runs started and not yet finished.
    int updateRunsInFlight() const { return updateRunsInFlight_->load(); }
    // Blocks until the sweep started at load has finished (it needs nothing of the
    // main thread); every download of the plugin waits for it first.
    void waitForLeftoverSweep() const override { leftoverSweep_.waitUntilSwept(); }
    const std::shared_ptr<platform::RepeatingTimer>& periodicUpdateTimer() const { return periodicUpdateTimer_; }

    // ---- UpdaterPluginHost ----
    std::shared_ptr<keelson::KELBridgeProtocol> bridge() const override { return KELPlugin::bridge(); }
    void notifyListeners(const std::string& eventName, const keelson::JSObject& data, bool retainUntilConsumed) override
    {
        KELPlugin::notifyListeners(eventName, data, retainUntilConsumed);
    }
    TidewellUpdater& implementation() override { return *implementation_; }
    const std::shared_ptr<Logger>& logger() const override { return logger_; }
    platform::UserDefaults& userDefaults() override { return *environment_.defaults; }
    std::filesystem::path builtinBundleFolder() const override;
    std::chrono::milliseconds appReadyTimeout() const override;
    bool keepUrlPathAfterReload() const override;
    bool autoDeleteFailed() const override;
    bool autoDeletePrevious() const override;
    bool autoSplashscreen() const override;
    void hideSplashscreen() override;
    BundleSwitching& bundleSwitching() override { return *bundleSwitching_; }
    ReadySignal& readySignal() override { return *readySignal_; }

private:
    // ---- UpdateCycleHost ----
    std::shared_ptr<UpdateCycleHost> sharedCycleHost() override;

    void setUpLogging();
    // False without a bridge or a configuration: nothing was read.
    bool readSettings();
    // Restores the persisted URLs; answers the persisted custom id (or "").
    std::string restorePersistedValues();
    // Refuses the call with the reason when the updater cannot reach its server.
    bool refuseWhenNetworkBlocked(const keelson::KELPluginCallPtr& call);
    // "called without" rejections are logged under their own text unless given one.
    void rejectLogged(const keelson::KELPluginCallPtr& call, const std::string& message,
                      const std::optional<std::string>& logLine = std::nullopt);
    bool instanceHasServerUrl() const;
    void sendBundleEvent(const std::string& eventName, const BundleInfo& bundle) override;
    void sendVersionEvent(const std::string& eventName, const std::string& version) override;
    // The three URL setters: needs "allowModifyUrl", persists with "persistModifyUrl".
    void setModifiableUrl(const keelson::KELPluginCallPtr& call, const std::string& method,
                          const std::string& defaultsKey, const std::function<void(const std::string&)>& apply);
    BundleInfo downloadAndVerify(const keelson::KELPluginCallPtr& call, const std::string& url,
                                 const std::string& version);
    void deleteUnverified(const BundleInfo& bundle) override;
    template <typename Answer>
    void readChannel(const keelson::KELPluginCallPtr& call, Answer (TidewellUpdater::*request)(),
                     const std::string& failureCode);
    // After a successful channel change with "triggerAutoUpdate".
    void startAutoUpdateAfterChannelChange();
    // At load with resetWhenUpdate: a new application build deletes every downloaded bundle.
    void checkNativeBuild();
    // At load: the core's sweep of leftovers, on a background queue behind the gate.
    void sweepLeftovers();
    void observeLifecycle();
    // Direct installs in "onLaunch" mode happen once per process.
    void noteDirectInstall() override;
    bool hasDelayConditions() const override;
    // The splash-screen cover timed out since it was last shown.
    bool splashscreenTimedOut() const override;
    void writeDefault(const std::string& key, const std::optional<std::string>& value);

    UpdaterEnvironment environment_;
    std::shared_ptr<Logger> logger_;
    std::unique_ptr<TidewellUpdater> implementation_;
    std::unique_ptr<DelayUpdateUtils> delayUpdateUtils_;
    std::shared_ptr<BundleSwitching> bundleSwitching_;
    std::shared_ptr<ReadySignal> readySignal_;

    struct SharedSettings {
        UpdaterSettings settings;
        bool shakeMenuEnabled = false;
        std::optional<std::string> networkBlockedReason;
    };
    platform::Guarded<SharedSettings> shared_;

    // The cycle's fields; the runs on background queues read and write them too.
    std::atomic<bool> wasRecentlyInstalledOrUpdated_{false};
    std::atomic<bool> onLaunchDirectUpdateUsed_{false};
    // Shared with the runs, which count themselves out once they let the plugin go.
    std::shared_ptr<std::atomic<int>> updateRunsInFlight_ = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<UpdateCycle> updateCycle_ = std::make_unique<UpdateCycle>(*this, updateRunsInFlight_);
    std::shared_ptr<platform::RepeatingTimer> periodicUpdateTimer_;
    std::shared_ptr<SplashscreenCover> splashscreenCover_;
    LeftoverSweepGate leftoverSweep_;
};

} // namespace tidewell
