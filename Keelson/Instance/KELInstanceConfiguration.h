#pragma once

// The immutable configuration of one runtime instance, built from a normalised
// KELInstanceDescriptor. Held by std::shared_ptr; a changed web folder makes a new
// one (updatingAppLocation), so readers take the current one when they need it.

#include "Keelson/Instance/KELInstanceDescriptor.h"
#include "Keelson/JS/JSValue.h"
#include "Keelson/Plugin/PluginConfig.h"
#include "Platform/App/Color.h"
#include "Platform/Net/Url.h"
#include "Platform/Web/ContentInsetAdjustment.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keelson {

class KELInstanceConfiguration {
public:
    // Normalises the descriptor, then copies it. Logging is on for the production
    // behaviour, follows isDebug for the debug one, and is off otherwise.
    static std::shared_ptr<const KELInstanceConfiguration> make(KELInstanceDescriptor& descriptor, bool isDebug);
    // A copy of the configuration serving another web folder (a file URL).
    static std::shared_ptr<const KELInstanceConfiguration> make(const KELInstanceConfiguration& configuration,
                                                                platform::Url appLocation);
    std::shared_ptr<const KELInstanceConfiguration> updatingAppLocation(platform::Url appLocation) const;

    bool loggingEnabled() const { return loggingEnabled_; }
    bool scrollingEnabled() const { return scrollingEnabled_; }
    bool zoomingEnabled() const { return zoomingEnabled_; }
    bool allowLinkPreviews() const { return allowLinkPreviews_; }
    bool handleApplicationNotifications() const { return handleApplicationNotifications_; }
    bool isWebDebuggable() const { return isWebDebuggable_; }
    bool hasInitialFocus() const { return hasInitialFocus_; }
    bool deployDisabled() const { return deployDisabled_; }
    bool limitsNavigationsToAppBoundDomains() const { return limitsNavigationsToAppBoundDomains_; }
    const std::optional<std::string>& appendedUserAgentString() const { return appendedUserAgentString_; }
    const std::optional<std::string>& overridenUserAgentString() const { return overridenUserAgentString_; }
    const std::optional<platform::Color>& backgroundColor() const { return backgroundColor_; }
    const std::vector<std::string>& allowedNavigationHostnames() const { return allowedNavigationHostnames_; }
    // scheme://hostname, the origin the web folder is served from.
    const platform::Url& localURL() const { return localURL_; }
    // The remote origin when one is configured, else localURL.
    const platform::Url& serverURL() const { return serverURL_; }
    const std::optional<std::string>& errorPath() const { return errorPath_; }
    const JSObject& pluginConfigurations() const { return pluginConfigurations_; }
    platform::ContentInsetAdjustment contentInsetAdjustmentBehavior() const { return contentInsetAdjustmentBehavior_; }
    const platform::Url& appLocation() const { return appLocation_; }
    const std::optional<std::string>& appStartPath() const { return appStartPath_; }
    const std::optional<std::string>& preferredContentMode() const { return preferredContentMode_; }
    const JSObject& legacyConfig() const { return legacyConfig_; }

    // appLocation, or serverURL, with appStartPath appended when there is one.
    platform::Url appStartFileURL() const;
    platform::Url appStartServerURL() const;
    // localURL with errorPath appended; nothing without an errorPath.
    std::optional<platform::Url> errorPathURL() const;

    // The value at "<pluginName>.<key>" in pluginConfigurations.
    std::optional<JSValue> getPluginConfigValue(std::string_view pluginName, std::string_view key) const;
    // The plugin's object in pluginConfigurations, or an empty one.
    std::shared_ptr<const PluginConfig> getPluginConfig(std::string_view pluginName) const;
    // The value, or only a text, at a key path of the whole configuration file.
    std::optional<JSValue> getValue(std::string_view keyPath) const;
    std::optional<std::string> getString(std::string_view keyPath) const;

    // True when an allowedNavigationHostnames pattern matches the host: "*" matches
    // any host; otherwise, letter case aside, both need as many labels and each
    // label must equal its pattern label unless that one is "*".
    bool shouldAllowNavigationTo(std::string_view host) const;

private:
    KELInstanceConfiguration(const KELInstanceDescriptor& descriptor, bool isDebug);

    bool loggingEnabled_;
    bool scrollingEnabled_;
    bool zoomingEnabled_;
    bool allowLinkPreviews_;
    bool handleApplicationNotifications_;
    bool isWebDebuggable_;
    bool hasInitialFocus_;
    bool deployDisabled_;
    bool limitsNavigationsToAppBoundDomains_;
    std::optional<std::string> appendedUserAgentString_;
    std::optional<std::string> overridenUserAgentString_;
    std::optional<platform::Color> backgroundColor_;
    std::vector<std::string> allowedNavigationHostnames_;
    platform::Url localURL_;
    platform::Url serverURL_;
    std::optional<std::string> errorPath_;
    JSObject pluginConfigurations_;
    platform::ContentInsetAdjustment contentInsetAdjustmentBehavior_;
    platform::Url appLocation_;
    std::optional<std::string> appStartPath_;
    std::optional<std::string> preferredContentMode_;
    JSObject legacyConfig_;
};

// One pattern of allowedNavigationHostnames against one host.
bool hostMatchesPattern(std::string_view pattern, std::string_view host);

} // namespace keelson
