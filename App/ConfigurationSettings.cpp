/*
 * Holds the known settings as constant tables and tests values against their kinds. A caller walks
 * the runtime's table or a plugin section's, passes each value found to isOfKind, and can word a
 * mismatch with kindName. The tables are data only: a setting that the runtime or a plugin starts
 * to read has to be added here by hand.
 */
#include "App/ConfigurationSettings.h"

#include <cmath>

namespace app {

namespace {

using enum SettingKind;

// As KELInstanceDescriptor reads them, fallback keys included; the file's
// top-level names the tools write as well.
constexpr Setting runtime[] = {
    {"appId", text},
    {"appName", text},
    {"webDir", text},
    {"packageClassList", textList},
    {"plugins", object},
    {"ios.appendUserAgent", text},
    {"appendUserAgent", text},
    {"ios.overrideUserAgent", text},
    {"overrideUserAgent", text},
    {"ios.backgroundColor", text},
    {"backgroundColor", text},
    {"server.allowNavigation", textList},
    {"server.iosScheme", text},
    {"server.hostname", text},
    {"server.url", text},
    {"server.errorPath", text},
    {"server.appStartPath", text},
    {"ios.contentInset", text},
    {"ios.allowsLinkPreview", boolean},
    {"ios.scrollEnabled", boolean},
    {"ios.zoomEnabled", boolean},
    {"zoomEnabled", boolean},
    {"ios.loggingBehavior", text},
    {"loggingBehavior", text},
    {"ios.limitsNavigationsToAppBoundDomains", boolean},
    {"ios.preferredContentMode", text},
    {"ios.handleApplicationNotifications", boolean},
    {"ios.webContentsDebuggingEnabled", boolean},
    {"ios.initialFocus", boolean},
    {"initialFocus", boolean},
};

// As readUpdaterSettings and the updater plugin read them.
constexpr Setting updater[] = {
    {"appId", text},
    {"version", text},
    {"autoUpdate", boolean},
    {"updateUrl", text},
    {"statsUrl", text},
    {"channelUrl", text},
    {"defaultChannel", text},
    {"directUpdate", textOrBoolean},
    {"appReadyTimeout", integer},
    {"responseTimeout", integer},
    {"resetWhenUpdate", boolean},
    {"autoDeleteFailed", boolean},
    {"autoDeletePrevious", boolean},
    {"keepUrlPathAfterReload", boolean},
    {"periodCheckDelay", integer},
    {"manifestCacheMaxSizeMB", integer},
    {"publicKey", text},
    {"autoSplashscreen", boolean},
    {"autoSplashscreenLoader", boolean},
    {"autoSplashscreenTimeout", integer},
    {"disableJSLogging", boolean},
    {"persistCustomId", boolean},
    {"persistModifyUrl", boolean},
    {"allowModifyUrl", boolean},
    {"allowManualBundleError", boolean},
    {"shakeMenu", boolean},
};

// Key paths in a plugin's table are relative to its section, without the "plugins" prefix or the
// section name.
constexpr Setting splashScreen[] = {
    {"backgroundColor", text},
    {"image", text},
};

// The prompt channel's switch (Keelson/Bridge/PromptChannel.cpp).
constexpr Setting promptChannelPlugin[] = {
    {"enabled", boolean},
};

// Each row gives the class name, the section name, whether the runtime registers the class by
// itself, and the section's settings. The last two rows share one table, so a key added there
// counts for both.
constexpr PluginSection sections[] = {
    {"KeelsonUpdaterPlugin", "KeelsonUpdater", false, updater},
    {"SplashScreenPlugin", "SplashScreen", false, splashScreen},
    {"KELHttpPlugin", "KeelsonHttp", true, promptChannelPlugin},
    {"KELCookiesPlugin", "KeelsonCookies", true, promptChannelPlugin},
};

} // namespace

// The span views a constant with static storage, so it stays valid for the whole run and callers
// may keep it.
std::span<const Setting> runtimeSettings() { return runtime; }

std::span<const PluginSection> pluginSections() { return sections; }

// Tests the value's type without converting it: the text "true" is not a boolean.
bool isOfKind(const keelson::JSValue& value, SettingKind kind)
{
    switch (kind) {
    case text:
        return value.is<std::string>();
    case boolean:
        return value.is<bool>();
    // A number counts by its value, not its spelling: 2.0 passes, 2.5 fails because it truncates
    // to 2. The finite test is needed because infinity equals its own truncation.
    case integer: {
        auto number = value.numericValue();
        return number && std::isfinite(*number) && std::trunc(*number) == *number;
    }
    case textList: {
        const auto* list = value.as<keelson::JSArray>();
        if (!list)
            return false;
        // One element of another kind refuses the whole list; an empty list passes.
        for (const keelson::JSValue& element : *list)
            if (!element.is<std::string>())
                return false;
        return true;
    }
    case object:
        return value.is<keelson::JSObject>();
    case textOrBoolean:
        return value.is<std::string>() || value.is<bool>();
    }
    // Reached only by a value outside the enumeration. A new kind needs a case here and in
    // kindName.
    return false;
}

// The phrases are worded to follow something like "expected", and the views point at literals, so
// they never dangle.
std::string_view kindName(SettingKind kind)
{
    switch (kind) {
    case text:
        return "a text";
    case boolean:
        return "true or false";
    case integer:
        return "a whole number";
    case textList:
        return "a list of texts";
    case object:
        return "an object";
    case textOrBoolean:
        return "a text or true/false";
    }
    return "";
}

} // namespace app
