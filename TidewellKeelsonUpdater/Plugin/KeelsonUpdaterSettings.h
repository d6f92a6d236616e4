#pragma once

// The updater plugin's settings: its section of keelson.config.json read once at
// load, with the application's own values (version name, build, bundle identifier)
// as the fallbacks the section may leave out. Reading is a pure step over its
// inputs, so each rule (defaults, clamps, the "directUpdate" forms, the order the
// application id is taken in) holds the same in tests and in the app.

#include "Keelson/JS/JSValue.h"
#include "Platform/Text/SemanticVersion.h"
#include "TidewellKeelsonUpdater/Download/ManifestCache.h"

#include <cstdint>
#include <optional>
#include <string>

namespace keelson {
class PluginConfig;
}

namespace tidewell {

class Logger;

// The endpoints a fresh install talks to until the configuration names others.
inline const std::string defaultUpdateUrl = "https://updates.tidewell.app/updates";
inline const std::string defaultStatsUrl = "https://updates.tidewell.app/stats";
inline const std::string defaultChannelUrl = "https://updates.tidewell.app/channel_self";

inline const std::string appIdMissingText =
    "appId is missing in keelson.config.json or plugin config, and cannot be retrieved from the native app, "
    "please add it globally or in the plugin config";
inline const std::string versionNameMissingText = "Cannot get version name";

// What the application says about itself (its property list).
struct UpdaterAppInfo {
    std::optional<std::string> shortVersion; // CFBundleShortVersionString
    std::optional<std::string> buildVersion; // CFBundleVersion
    std::optional<std::string> bundleIdentifier; // CFBundleIdentifier
};

// The values before the configuration is read are the member initialisers; the
// configuration's own defaults are readUpdaterSettings'.
struct UpdaterSettings {
    bool disableJSLogging = false;
    bool persistCustomId = false;
    bool persistModifyUrl = false;
    bool allowManualBundleError = false;
    // Version name of the builtin bundle; empty when neither the section nor the
    // application names one.
    std::string version;
    platform::SemanticVersion currentVersionNative;
    std::string currentBuildVersion = "0";
    bool autoDeleteFailed = false;
    bool autoDeletePrevious = false;
    bool keepUrlPathAfterReload = false;
    bool directUpdate = false;
    std::string directUpdateMode = "false";
    bool autoSplashscreen = false;
    bool autoSplashscreenLoader = false;
    std::int64_t autoSplashscreenTimeout = 10000; // ms, 0: no time-out
    std::string updateUrl;
    bool autoUpdate = false;
    std::int64_t appReadyTimeout = 10000; // ms
    double responseTimeout = 20.0; // seconds
    bool resetWhenUpdate = true;
    bool shakeMenu = false;
    std::int64_t periodCheckDelay = 0; // seconds, 0: no periodic check
    // MiB the manifest cache keeps beside the files of the kept bundles, 0: none.
    std::int64_t manifestCacheMaxSizeMB = defaultManifestCacheMaxSizeMB;
    std::string publicKey;
    // Empty when no source names one.
    std::string appId;
    std::string statsUrl;
    std::string channelUrl;
    std::string defaultChannel;
};

// Reads the section, logging what the reading rules log: an invalid "directUpdate"
// text, a version name that does not parse, and "appId " + the id.
// legacyConfig is the whole configuration file (its top-level "appId").
UpdaterSettings readUpdaterSettings(const keelson::PluginConfig& config, const keelson::JSObject& legacyConfig,
                                    const UpdaterAppInfo& app, Logger& logger);

// The "directUpdate" value as text or boolean: {mode, directUpdate}.
struct DirectUpdateSetting {
    std::string mode;
    bool enabled;
};
DirectUpdateSetting readDirectUpdate(const keelson::JSValue* value, Logger& logger);

} // namespace tidewell
