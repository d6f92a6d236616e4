/*
 * Decides whether a prompt text is a channel request and works out its answer. The text has to
 * parse as a JSON object with a known "type" before the bridge is looked at; then the media,
 * cookie and enabled-flag requests are answered in turn. Nothing is kept between calls: cookie
 * managers are made for the single request from the bridge's current configuration.
 */
#include "Keelson/Bridge/PromptChannel.h"

#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugins/Cookies/KeelsonCookieManager.h"

namespace keelson {

namespace {

const std::string* textMember(const JSObject& object, std::string_view key)
{
    const auto* value = object.find(key);
    return value ? value->as<std::string>() : nullptr;
}

// A missing configuration, a missing "enabled" value and one that is not a boolean all count as
// disabled.
bool pluginIsEnabled(const KELBridgeProtocol& bridge, std::string_view pluginName)
{
    auto config = bridge.config();
    auto enabled = config ? config->getPluginConfigValue(pluginName, "enabled") : std::nullopt;
    const bool* flag = enabled ? enabled->as<bool>() : nullptr;
    return flag && *flag;
}

} // namespace

std::optional<std::string> answerPromptRequest(const std::string& promptText,
                                               const std::shared_ptr<KELBridgeProtocol>& bridge)
{
    auto parsed = parseJSON(promptText);
    // The pointers here and below point into parsed, which therefore has to outlive them.
    const auto* request = parsed ? parsed->as<JSObject>() : nullptr;
    const auto* type = request ? textMember(*request, "type") : nullptr;
    if (!type)
        return std::nullopt;
    bool cookies =
        *type == "KeelsonCookies.get" || *type == "KeelsonCookies.set" || *type == "KeelsonCookies.isEnabled";
    bool media = *type == "KeelsonMedia.origin";
    if (!cookies && !media && *type != "KeelsonHttp")
        return std::nullopt;
    // Checked only after the type is recognised, so that an ordinary prompt still gets nullopt,
    // and with it the dialog, when there is no bridge.
    if (!bridge)
        return std::string();

    // The streaming origin of the bundle's media, or "" for none.
    if (media)
        return bridge->getLocalMediaUrl().value_or("");

    if (*type == "KeelsonCookies.get")
        return KeelsonCookieManager(bridge->config()).getCookies();
    if (*type == "KeelsonCookies.set") {
        const auto* action = textMember(*request, "action");
        const auto* domain = textMember(*request, "domain");
        if (action && domain)
            KeelsonCookieManager(bridge->config()).setCookie(*domain, *action);
        return std::string();
    }
    // Only "KeelsonHttp" and "KeelsonCookies.isEnabled" get this far.
    bool enabled = pluginIsEnabled(*bridge, *type == "KeelsonHttp" ? "KeelsonHttp" : "KeelsonCookies");
    return std::string(enabled ? "true" : "false");
}

} // namespace keelson
