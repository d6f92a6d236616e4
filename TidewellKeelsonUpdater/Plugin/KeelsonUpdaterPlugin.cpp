/*
 * Sets up the updater plugin and gives its other methods their settings. readSettings turns the
 * configuration into settings, publishes them in shared_, lays persisted values over them, and
 * then configures the updater, the delay conditions and the bundle switching. The small accessors
 * lock shared_ only long enough to copy a value out, so callers never hold the lock while they
 * work. The remaining helpers answer questions about the bridge and refuse page calls in a uniform
 * way.
 */
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Store/UserDefaults.h"
#include "Platform/Threads/RepeatingTimer.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Plugin/DelayUpdateUtils.h"
#include "TidewellKeelsonUpdater/Server/DeviceIdHelper.h"
#include "TidewellKeelsonUpdater/Switching/BundleSwitching.h"
#include "TidewellKeelsonUpdater/Switching/ReadySignal.h"
#include "TidewellKeelsonUpdater/Switching/SplashscreenCover.h"

namespace tidewell {

// The device id is handed over as a function, so nothing is looked up or created until
// readSettings calls it.
UpdaterEnvironment UpdaterEnvironment::standard()
{
    return {&platform::UserDefaults::standard(), platform::DataContainer::libraryDirectory(),
            platform::AppPackage::main(), [] { return DeviceIdHelper::getOrCreateDeviceId(); }};
}

KeelsonUpdaterPlugin::KeelsonUpdaterPlugin() : KeelsonUpdaterPlugin(UpdaterEnvironment::standard()) {}

// The later initialisers read environment_ and logger_, not the moved-from parameter, so the class
// must declare both members before implementation_.
KeelsonUpdaterPlugin::KeelsonUpdaterPlugin(UpdaterEnvironment environment)
    : environment_(std::move(environment)), logger_(std::make_shared<Logger>(std::string(Logger::updaterTag))),
      implementation_(std::make_unique<TidewellUpdater>(logger_, *environment_.defaults, environment_.libraryDir))
{
}

KeelsonUpdaterPlugin::~KeelsonUpdaterPlugin()
{
    // Downloads still running report into a plugin that is going.
    implementation_->setNotifyDownloadRaw({});
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (periodicUpdateTimer_)
        periodicUpdateTimer_->invalidate();
}

// With no configuration available, disableJSLogging counts as off and the logger is still
// connected to the web view.
void KeelsonUpdaterPlugin::setUpLogging()
{
    auto config = getConfig();
    if (config && config->getBoolean("disableJSLogging", false))
        return;
    if (auto view = webView()) {
        logger_->setWebView(view);
        logger_->info("WebView set successfully for logging");
    } else {
        logger_->error("Failed to get webView for logging");
    }
}

// Returns false, with nothing changed, when the bridge or the configuration is not there.
// bundleSwitching_ must already exist; delayUpdateUtils_ is created here, so the foreground and
// background handlers can only run after this has succeeded.
bool KeelsonUpdaterPlugin::readSettings()
{
    auto owner = KELPlugin::bridge();
    auto config = getConfig();
    if (!owner || !config)
        return false;
    const platform::InfoPlist& info = environment_.package->infoPlist();
    UpdaterSettings read = readUpdaterSettings(
        *config, owner->config()->legacyConfig(),
        {info.string("CFBundleShortVersionString"), info.string("CFBundleVersion"), info.string("CFBundleIdentifier")},
        *logger_);
    // A missing app id or version does not stop the setup. The reason is stored, and
    // refuseWhenNetworkBlocked later turns it into a rejection. When both are missing, the app id
    // is the one reported.
    std::optional<std::string> blockedReason;
    if (read.appId.empty())
        blockedReason = appIdMissingText;
    else if (read.version.empty())
        blockedReason = versionNameMissingText;
    {
        // Settings and blocked reason change under one lock, so no reader sees the new settings
        // beside an old reason. The enclosing block ends the lock before restorePersistedValues
        // takes it again.
        auto shared = shared_.lock();
        shared->settings = read;
        shared->shakeMenuEnabled = read.shakeMenu;
        shared->networkBlockedReason = blockedReason;
    }
    if (blockedReason)
        logger_->error(*blockedReason);

    const std::string deviceId = environment_.deviceId();
    // Has to follow the block above, since it overwrites URLs in the settings just published
    // there.
    const std::string customId = restorePersistedValues();
    logger_->info("init for device " + deviceId);
    logger_->info("version native " + read.currentVersionNative.toString());

    implementation_->setPublicKey(read.publicKey);
    // The cast comes before the multiplication so that the product is computed in 64 bits.
    implementation_->setManifestCacheMaxBytes(static_cast<std::uint64_t>(read.manifestCacheMaxSizeMB) * bytesPerMB);
    implementation_->setBuiltinWebFolder(builtinBundleFolder());
    // implementation_ belongs to the plugin and keeps this callback, so a shared pointer in it
    // would form a cycle and the plugin would never be destroyed. shared_from_this also requires
    // that a shared_ptr already owns the plugin; the constructor could not do this.
    std::weak_ptr<KeelsonUpdaterPlugin> weakSelf = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    implementation_->setNotifyDownloadRaw([weakSelf](const std::string& id, int percent, bool ignore) {
        if (auto plugin = weakSelf.lock())
            plugin->notifyDownload(id, percent, ignore);
    });
    delayUpdateUtils_ = std::make_unique<DelayUpdateUtils>(*environment_.defaults, read.currentVersionNative, logger_,
                                                           environment_.clock);
    bundleSwitching_->syncKeepUrlPathFlag(read.keepUrlPathAfterReload);

    UpdateServerFields fields = UpdateServerFields::initial();
    fields.appId = read.appId;
    fields.deviceID = deviceId;
    fields.versionBuild = read.version;
    fields.versionCode = read.currentBuildVersion;
    fields.pluginVersion = pluginVersion;
    fields.defaultChannel = read.defaultChannel;
    fields.timeout = read.responseTimeout;
    fields.customId = customId;
    {
        // These two URLs come from the shared settings because the local copy was made before the
        // persisted URLs were restored and still holds the configured ones.
        auto shared = shared_.lock();
        fields.statsUrl = shared->settings.statsUrl;
        fields.channelUrl = shared->settings.channelUrl;
    }
    implementation_->setServerFields(fields);
    return true;
}

// Each group is restored only if its own setting allows it, and an absent or empty stored value
// leaves the configured one in place. The custom id is returned rather than stored in the
// settings, because its place is in the server fields. The lock is held to the end of the
// function.
std::string KeelsonUpdaterPlugin::restorePersistedValues()
{
    platform::UserDefaults& defaults = *environment_.defaults;
    auto shared = shared_.lock();
    std::string customId;
    if (shared->settings.persistCustomId) {
        if (auto stored = defaults.string(customIdDefaultsKey); stored && !stored->empty()) {
            customId = *stored;
            logger_->info("Loaded persisted customId");
        }
    }
    if (!shared->settings.persistModifyUrl)
        return customId;
    // These pointers lead into the locked settings and are valid only while the lock is held. The
    // order must match that of the log lines below, which share the index.
    const std::pair<const std::string*, std::string*> urls[] = {
        {&updateUrlDefaultsKey, &shared->settings.updateUrl},
        {&statsUrlDefaultsKey, &shared->settings.statsUrl},
        {&channelUrlDefaultsKey, &shared->settings.channelUrl},
    };
    const char* lines[] = {"Loaded persisted updateUrl", "Loaded persisted statsUrl", "Loaded persisted channelUrl"};
    for (std::size_t index = 0; index < std::size(urls); ++index) {
        if (auto stored = defaults.string(*urls[index].first); stored && !stored->empty()) {
            *urls[index].second = *stored;
            logger_->info(lines[index]);
        }
    }
    return customId;
}

// No value removes the key instead of storing an empty text.
void KeelsonUpdaterPlugin::writeDefault(const std::string& key, const std::optional<std::string>& value)
{
    if (value)
        environment_.defaults->set(key, *value);
    else
        environment_.defaults->remove(key);
    environment_.defaults->synchronize();
}

UpdaterSettings KeelsonUpdaterPlugin::settings() const { return shared_.lock()->settings; }

std::optional<std::string> KeelsonUpdaterPlugin::networkBlockedReason() const
{
    return shared_.lock()->networkBlockedReason;
}

// False also when there is no bridge yet or its view controller is of another type.
bool KeelsonUpdaterPlugin::instanceHasServerUrl() const
{
    auto owner = KELPlugin::bridge();
    auto controller =
        owner ? std::dynamic_pointer_cast<keelson::KELBridgeViewController>(owner->viewController()) : nullptr;
    if (!controller)
        return false;
    auto descriptor = controller->instanceDescriptor();
    return descriptor && descriptor->serverURL.has_value();
}

// Needs the setting, a non-empty update URL and an instance without a server URL. The bridge is
// asked before shared_ is locked, so the lock is not held across calls into it. With a server URL
// set, each call logs the warning again.
bool KeelsonUpdaterPlugin::_isAutoUpdateEnabled()
{
    const bool hasServerUrl = instanceHasServerUrl();
    if (hasServerUrl)
        logger_->warn("AutoUpdate is automatic disabled when serverUrl is set.");
    auto shared = shared_.lock();
    return shared->settings.autoUpdate && !shared->settings.updateUrl.empty() && !hasServerUrl;
}

std::shared_ptr<UpdateCycleHost> KeelsonUpdaterPlugin::sharedCycleHost()
{
    return std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
}

std::filesystem::path KeelsonUpdaterPlugin::builtinBundleFolder() const
{
    return environment_.package->resourcesPath() / "public";
}

std::chrono::milliseconds KeelsonUpdaterPlugin::appReadyTimeout() const
{
    return std::chrono::milliseconds(shared_.lock()->settings.appReadyTimeout);
}

bool KeelsonUpdaterPlugin::keepUrlPathAfterReload() const { return shared_.lock()->settings.keepUrlPathAfterReload; }

bool KeelsonUpdaterPlugin::autoDeleteFailed() const { return shared_.lock()->settings.autoDeleteFailed; }

bool KeelsonUpdaterPlugin::autoDeletePrevious() const { return shared_.lock()->settings.autoDeletePrevious; }

bool KeelsonUpdaterPlugin::autoSplashscreen() const { return shared_.lock()->settings.autoSplashscreen; }

// Does nothing when no cover has been created; showSplashscreen does the same.
void KeelsonUpdaterPlugin::hideSplashscreen()
{
    if (splashscreenCover_)
        splashscreenCover_->hideSplashscreen();
}

void KeelsonUpdaterPlugin::showSplashscreen()
{
    if (splashscreenCover_)
        splashscreenCover_->showSplashscreen();
}

// The page gets the message; the log gets the separate line if one is given, otherwise the message
// too.
void KeelsonUpdaterPlugin::rejectLogged(const keelson::KELPluginCallPtr& call, const std::string& message,
                                        const std::optional<std::string>& logLine)
{
    logger_->error(logLine.value_or(message));
    call->reject(message);
}

// True means the call has already been rejected, so the caller must return without settling it
// again.
bool KeelsonUpdaterPlugin::refuseWhenNetworkBlocked(const keelson::KELPluginCallPtr& call)
{
    auto reason = networkBlockedReason();
    if (!reason)
        return false;
    rejectLogged(call, *reason);
    return true;
}

} // namespace tidewell
