#pragma once

// The live updater as the page sees it: the plugin "KeelsonUpdater". It reads its
// settings from its section of keelson.config.json at load, points the local scheme
// at the current bundle, answers the page's 31 methods and sends the updater's
// events. It owns the updater core, the core's logger, the delay utility, the
// bundle switching and the ready signal.
//
// One concern per source file:
//   KeelsonUpdaterPlugin.cpp          construction, load, the host interface
//   KeelsonUpdaterSettings.cpp        reading the configuration section
//   KeelsonUpdaterMethodTable.cpp     the method table, in the page's order
//   KeelsonUpdaterBundleMethods.cpp   the methods over bundles and switching
//   KeelsonUpdaterServerMethods.cpp   "getLatest" and the channel methods
//   KeelsonUpdaterSettingMethods.cpp  URLs, custom id, delays, versions, flags
//   KeelsonUpdaterDownload.cpp        "download": download, then verify
//   UpdaterEvents.cpp                 download progress and the events it sends
//
// Plugin methods run on the bridge queue; "download", "getLatest" and the channel
// methods settle their calls from a background queue. Fields the page can change
// (URLs, flags) are guarded by one mutex, since background work reads them.
//
// The phone's shake menu has no desktop form and is left out: "setShakeMenu" and
// "isShakeMenuEnabled" keep and answer the flag, nothing else reads it.

#include "Keelson/KELBridgedPlugin.h"
#include "Keelson/KELPlugin.h"
#include "Platform/AppPackage.h"
#include "TidewellKeelsonUpdater/BundleInfo.h"
#include "TidewellKeelsonUpdater/KeelsonUpdaterSettings.h"
#include "TidewellKeelsonUpdater/UpdaterPluginHost.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tidewell {

class BundleSwitching;
class DelayUpdateUtils;
class ReadySignal;
class TidewellUpdater;

// Where the plugin keeps what it keeps: the app's stores unless a test gives its own.
struct UpdaterEnvironment {
    platform::UserDefaults* defaults = nullptr; // must outlive the plugin
    std::filesystem::path libraryDir;
    std::shared_ptr<const platform::AppPackage> package;
    std::function<std::string()> deviceId;

    // The standard user defaults, the data container's library directory, the
    // running app's package and the keychain's device identifier.
    static UpdaterEnvironment standard();
};

class KeelsonUpdaterPlugin final : public keelson::KELPlugin,
                                   public keelson::KELBridgedPlugin,
                                   public UpdaterPluginHost {
public:
    static inline const std::string pluginVersion = "7.27.4";
    static inline const std::string customIdDefaultsKey = "KeelsonUpdater.customId";
    static inline const std::string updateUrlDefaultsKey = "KeelsonUpdater.updateUrl";
    static inline const std::string statsUrlDefaultsKey = "KeelsonUpdater.statsUrl";
    static inline const std::string channelUrlDefaultsKey = "KeelsonUpdater.channelUrl";

    // Over UpdaterEnvironment::standard(); the class registry's factory.
    KeelsonUpdaterPlugin();
    explicit KeelsonUpdaterPlugin(UpdaterEnvironment environment);
    ~KeelsonUpdaterPlugin() override;

    std::string identifier() const override { return "KeelsonUpdaterPlugin"; }
    std::string jsName() const override { return "KeelsonUpdater"; }
    const std::vector<keelson::KELPluginMethod>& pluginMethods() const override;

    // Logging set-up, the settings, the core's values, the initial path.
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
    UpdaterSettings settings() const;
    // The updater cannot reach its server: no application id or no version name.
    // The reason is logged at load; server work is refused with it.
    std::optional<std::string> networkBlockedReason() const;

    // What "setChannel"/"unsetChannel" start with "triggerAutoUpdate" while auto
    // update is effective; the update cycle puts its background download here.
    std::function<void()> backgroundDownloadHook;

    // ---- UpdaterPluginHost ----
    std::shared_ptr<keelson::KELBridgeProtocol> bridge() const override { return KELPlugin::bridge(); }
    void notifyListeners(const std::string& eventName, const keelson::JSObject& data,
                         bool retainUntilConsumed) override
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
    void setUpLogging();
    void readSettings();
    // Restores the persisted URLs; answers the persisted custom id (or "").
    std::string restorePersistedValues();
    // Refuses the call with the reason when the updater cannot reach its server.
    bool refuseWhenNetworkBlocked(const keelson::KELPluginCallPtr& call);
    // "called without" rejections are logged under their own text unless given one.
    void rejectLogged(const keelson::KELPluginCallPtr& call, const std::string& message,
                      const std::optional<std::string>& logLine = std::nullopt);
    bool instanceHasServerUrl() const;
    void sendBundleEvent(const std::string& eventName, const BundleInfo& bundle);
    void sendVersionEvent(const std::string& eventName, const std::string& version);
    // The three URL setters: needs "allowModifyUrl", persists with "persistModifyUrl".
    void setModifiableUrl(const keelson::KELPluginCallPtr& call, const std::string& method,
                          const std::string& defaultsKey, const std::function<void(const std::string&)>& apply);
    BundleInfo downloadAndVerify(const keelson::KELPluginCallPtr& call, const std::string& url,
                                 const std::string& version);
    void deleteUnverified(const BundleInfo& bundle);
    template <typename Answer>
    void readChannel(const keelson::KELPluginCallPtr& call, Answer (TidewellUpdater::*request)(),
                     const std::string& failureCode);
    // After a successful channel change with "triggerAutoUpdate".
    void startAutoUpdateAfterChannelChange();
    void writeDefault(const std::string& key, const std::optional<std::string>& value);

    UpdaterEnvironment environment_;
    std::shared_ptr<Logger> logger_;
    std::unique_ptr<TidewellUpdater> implementation_;
    std::unique_ptr<DelayUpdateUtils> delayUpdateUtils_;
    std::shared_ptr<BundleSwitching> bundleSwitching_;
    std::shared_ptr<ReadySignal> readySignal_;

    mutable std::mutex settingsMutex_;
    UpdaterSettings settings_;
    bool shakeMenuEnabled_ = false;
    std::optional<std::string> networkBlockedReason_;
};

} // namespace tidewell
