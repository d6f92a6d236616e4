/*
 * Turns the plugin's configuration section into an UpdaterSettings value, filling gaps from the
 * application's own values and from fixed defaults. Out-of-range numbers are clamped and unusable
 * text is logged and replaced, so reading carries on to the end instead of stopping at a bad
 * entry. Small helpers hold the rules for text, the application id and "directUpdate", and
 * readUpdaterSettings applies them in one pass.
 */
#include "TidewellKeelsonUpdater/Plugin/KeelsonUpdaterSettings.h"

#include "Keelson/Plugin/PluginConfig.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"

#include <algorithm>

namespace tidewell {
namespace {

// In seconds. A configured 3600 becomes 600, 30 stays 30 and -5 becomes 0, which turns the check
// off.
constexpr std::int64_t longestPeriodCheckDelay = 600;
// Far beyond any disk, and small enough that its bytes fit in 64 bits.
constexpr std::int64_t largestManifestCacheSizeMB = std::int64_t{1} << 30;

// Null stands both for a missing key and for a value that is not text, so callers need a single
// test. The pointer refers into the object and is valid only as long as that value is.
const std::string* textMember(const keelson::JSObject& object, std::string_view key)
{
    const keelson::JSValue* value = object.find(key);
    return value ? value->as<std::string>() : nullptr;
}

// An empty text counts as missing. When the fallback is absent too, the result is empty.
std::string nonEmptyOr(std::string text, const std::optional<std::string>& fallback)
{
    if (!text.empty())
        return text;
    return fallback.value_or(std::string());
}

std::string resolveAppId(const keelson::PluginConfig& config, const keelson::JSObject& legacyConfig,
                         const UpdaterAppInfo& app)
{
    // The plugin's own section wins, then the top level of the configuration file, then the bundle
    // identifier. Empty texts are skipped at the first two steps, so "" in the section still lets
    // a top-level id through.
    std::string appId = config.getString("appId");
    if (!appId.empty())
        return appId;
    if (const std::string* topLevel = textMember(legacyConfig, "appId"); topLevel && !topLevel->empty())
        return *topLevel;
    return app.bundleIdentifier.value_or(std::string());
}

} // namespace

DirectUpdateSetting readDirectUpdate(const keelson::JSValue* value, Logger& logger)
{
    // Text and boolean forms are told apart by type. The boolean true means "always", but the text
    // "true" is not a supported mode, so it is logged and gives {"false", false}. A missing value,
    // a boolean false and any other type give the same result without a log entry.
    if (const std::string* text = value ? value->as<std::string>() : nullptr) {
        if (*text == "always" || *text == "atInstall" || *text == "onLaunch")
            return {*text, true};
        if (*text != "false")
            logger.error("Invalid directUpdate value: \"" + *text +
                         "\". Supported values are: false, \"always\", \"atInstall\", \"onLaunch\". "
                         "Defaulting to false.");
        return {"false", false};
    }
    const bool* flag = value ? value->as<bool>() : nullptr;
    if (flag && *flag)
        return {"always", true};
    return {"false", false};
}

UpdaterSettings readUpdaterSettings(const keelson::PluginConfig& config, const keelson::JSObject& legacyConfig,
                                    const UpdaterAppInfo& app, Logger& logger)
{
    UpdaterSettings settings;
    settings.disableJSLogging = config.getBoolean("disableJSLogging", false);
    settings.persistCustomId = config.getBoolean("persistCustomId", false);
    settings.persistModifyUrl = config.getBoolean("persistModifyUrl", false);
    settings.allowManualBundleError = config.getBoolean("allowManualBundleError", false);

    settings.version = nonEmptyOr(config.getString("version"), app.shortVersion);
    // "0" stands for an unknown build, the same marker the startup code uses when no build has
    // been stored.
    settings.currentBuildVersion = app.buildVersion.value_or("0");
    // An empty version is left alone without an error. One that does not parse keeps its text in
    // version, while currentVersionNative stays at its initial value.
    if (!settings.version.empty()) {
        if (auto parsed = platform::SemanticVersion::parse(settings.version))
            settings.currentVersionNative = *parsed;
        else
            logger.error("Cannot parse versionName " + settings.version);
    }

    settings.autoDeleteFailed = config.getBoolean("autoDeleteFailed", true);
    settings.autoDeletePrevious = config.getBoolean("autoDeletePrevious", true);
    settings.keepUrlPathAfterReload = config.getBoolean("keepUrlPathAfterReload", false);
    // Takes the raw JSON value, because the setting may be text or a boolean and a typed getter
    // would lose that difference.
    DirectUpdateSetting direct = readDirectUpdate(config.getConfigJSON().find("directUpdate"), logger);
    settings.directUpdateMode = direct.mode;
    settings.directUpdate = direct.enabled;
    settings.autoSplashscreen = config.getBoolean("autoSplashscreen", false);
    settings.autoSplashscreenLoader = config.getBoolean("autoSplashscreenLoader", false);
    // In milliseconds; a negative value becomes 0, which means no time-out.
    settings.autoSplashscreenTimeout = std::max<std::int64_t>(0, config.getInt("autoSplashscreenTimeout", 10000));
    settings.updateUrl = config.getString("updateUrl", defaultUpdateUrl);
    settings.autoUpdate = config.getBoolean("autoUpdate", true);
    settings.appReadyTimeout = config.getInt("appReadyTimeout", 10000);
    settings.responseTimeout = static_cast<double>(config.getInt("responseTimeout", 20));
    settings.resetWhenUpdate = config.getBoolean("resetWhenUpdate", true);
    settings.shakeMenu = config.getBoolean("shakeMenu", false);
    // A negative interval has no meaning; it switches the periodic check off.
    settings.periodCheckDelay =
        std::clamp<std::int64_t>(config.getInt("periodCheckDelay", 0), 0, longestPeriodCheckDelay);
    // A negative bound has no meaning; like 0 it keeps only what is pinned.
    settings.manifestCacheMaxSizeMB = std::clamp<std::int64_t>(
        config.getInt("manifestCacheMaxSizeMB", defaultManifestCacheMaxSizeMB), 0, largestManifestCacheSizeMB);
    settings.publicKey = config.getString("publicKey");

    // May still be empty after all three sources; that is not treated as an error here.
    settings.appId = resolveAppId(config, legacyConfig, app);
    logger.info("appId " + settings.appId);
    settings.statsUrl = config.getString("statsUrl", defaultStatsUrl);
    settings.channelUrl = config.getString("channelUrl", defaultChannelUrl);
    settings.defaultChannel = config.getString("defaultChannel");
    return settings;
}

} // namespace tidewell
