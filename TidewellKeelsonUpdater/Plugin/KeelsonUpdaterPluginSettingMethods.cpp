/*
 * Answers the page's calls that read or change the updater's settings, without queueing work of
 * their own. Changes go to the shared settings, to the core's server fields or to the delay
 * conditions, and take effect in memory first; urls and the custom id are also written to the
 * defaults when the matching persist setting is on. A missing required argument rejects the call
 * before anything is changed.
 */
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Plugin/DelayUpdateUtils.h"

namespace tidewell {
namespace {

keelson::JSObject flag(const char* key, bool value) { return {{key, keelson::JSValue(value)}}; }

// An empty "background" value means "at the next background": the stored form is "0".
keelson::JSValue normalisedDelayConditions(keelson::JSValue conditions)
{
    // Works on its own copy of the value, so the data held by the call is untouched. A value that
    // is not a list, an element that is not an object and a condition of another kind pass through
    // unchanged: {"kind": "background", "value": ""} gets "0", while a background value of "5000"
    // stays as it is.
    if (auto* list = conditions.as<keelson::JSArray>()) {
        for (keelson::JSValue& element : *list) {
            auto* condition = element.as<keelson::JSObject>();
            if (!condition)
                continue;
            const keelson::JSValue* kind = condition->find("kind");
            keelson::JSValue* value = condition->find("value");
            const std::string* kindText = kind ? kind->as<std::string>() : nullptr;
            const std::string* valueText = value ? value->as<std::string>() : nullptr;
            if (kindText && *kindText == "background" && valueText && valueText->empty())
                *value = keelson::JSValue(std::string("0"));
        }
    }
    return conditions;
}

} // namespace

void KeelsonUpdaterPlugin::setModifiableUrl(const keelson::KELPluginCallPtr& call, const std::string& method,
                                            const std::string& defaultsKey,
                                            const std::function<void(const std::string&)>& apply)
{
    // The three url setters share this gate. Without a configuration, or with allowModifyUrl left
    // out, the url cannot be changed; the longer text and the shorter one are both handed to
    // rejectLogged.
    auto config = getConfig();
    if (!config || !config->getBoolean("allowModifyUrl", false)) {
        rejectLogged(call,
                     method + " called without allowModifyUrl set allowModifyUrl in your config to true to allow it",
                     method + " called without allowModifyUrl");
        return;
    }
    auto url = call->getString("url");
    if (!url) {
        rejectLogged(call, method + " called without url");
        return;
    }
    // The new url is applied whether or not it is persisted; persistModifyUrl decides only if it
    // is also written under defaultsKey. The text is not checked here: getLatest and the periodic
    // check parse the update url when they use it.
    apply(*url);
    if (settings().persistModifyUrl)
        writeDefault(defaultsKey, *url);
    call->resolve();
}

void KeelsonUpdaterPlugin::setUpdateUrl(const keelson::KELPluginCallPtr& call)
{
    // The lambda may capture this because setModifiableUrl calls it before returning and does not
    // keep it.
    setModifiableUrl(call, "setUpdateUrl", updateUrlDefaultsKey,
                     [this](const std::string& url) { shared_.lock()->settings.updateUrl = url; });
}

void KeelsonUpdaterPlugin::setStatsUrl(const keelson::KELPluginCallPtr& call)
{
    setModifiableUrl(call, "setStatsUrl", statsUrlDefaultsKey, [this](const std::string& url) {
        // The server fields are read, changed and set back as a whole, so the other fields, such
        // as the channel url and the custom id, keep their values.
        UpdateServerFields fields = implementation_->serverFields();
        fields.statsUrl = url;
        implementation_->setServerFields(std::move(fields));
    });
}

void KeelsonUpdaterPlugin::setChannelUrl(const keelson::KELPluginCallPtr& call)
{
    setModifiableUrl(call, "setChannelUrl", channelUrlDefaultsKey, [this](const std::string& url) {
        UpdateServerFields fields = implementation_->serverFields();
        fields.channelUrl = url;
        implementation_->setServerFields(std::move(fields));
    });
}

void KeelsonUpdaterPlugin::setCustomId(const keelson::KELPluginCallPtr& call)
{
    auto customId = call->getString("customId");
    // Only an absent id is refused. An empty one is accepted and replaces the current id.
    if (!customId) {
        rejectLogged(call, "setCustomId called without customId");
        return;
    }
    UpdateServerFields fields = implementation_->serverFields();
    fields.customId = *customId;
    implementation_->setServerFields(std::move(fields));
    // An empty id is handed to the store as no value instead of as an empty string.
    if (settings().persistCustomId)
        writeDefault(customIdDefaultsKey, customId->empty() ? std::nullopt : customId);
    call->resolve();
}

void KeelsonUpdaterPlugin::getDeviceId(const keelson::KELPluginCallPtr& call)
{
    call->resolve({{"deviceId", keelson::JSValue(implementation_->serverFields().deviceID)}});
}

void KeelsonUpdaterPlugin::getPluginVersion(const keelson::KELPluginCallPtr& call)
{
    call->resolve({{"version", keelson::JSValue(pluginVersion)}});
}

void KeelsonUpdaterPlugin::isAutoUpdateEnabled(const keelson::KELPluginCallPtr& call)
{
    call->resolve(flag("enabled", _isAutoUpdateEnabled()));
}

void KeelsonUpdaterPlugin::getBuiltinVersion(const keelson::KELPluginCallPtr& call)
{
    call->resolve({{"version", keelson::JSValue(settings().version)}});
}

void KeelsonUpdaterPlugin::isAutoUpdateAvailable(const keelson::KELPluginCallPtr& call)
{
    call->resolve(flag("available", !instanceHasServerUrl()));
}

void KeelsonUpdaterPlugin::setShakeMenu(const keelson::KELPluginCallPtr& call)
{
    // Read without a default, so that a missing flag can be told from false and rejected.
    auto enabled = call->getBool("enabled");
    if (!enabled) {
        rejectLogged(call, "setShakeMenu called without enabled parameter");
        return;
    }
    shared_.lock()->shakeMenuEnabled = *enabled;
    logger_->info(std::string("Shake menu ") + (*enabled ? "enabled" : "disabled"));
    call->resolve();
}

void KeelsonUpdaterPlugin::isShakeMenuEnabled(const keelson::KELPluginCallPtr& call)
{
    const bool enabled = shared_.lock()->shakeMenuEnabled;
    call->resolve(flag("enabled", enabled));
}

void KeelsonUpdaterPlugin::setMultiDelay(const keelson::KELPluginCallPtr& call)
{
    const keelson::JSValue* conditions = call->getAny("delayConditions");
    if (!conditions) {
        rejectLogged(call, "setMultiDelay called without delayCondition");
        return;
    }
    // The conditions are stored as JSON text. A value that cannot be written as JSON, absent delay
    // utilities and a refused store all end in the same rejection, tested in that order so the
    // text and the pointer are checked before use.
    auto text = keelson::writeJSON(normalisedDelayConditions(*conditions));
    if (!text || !delayUpdateUtils_ || !delayUpdateUtils_->setMultiDelay(*text)) {
        rejectLogged(call, "Failed to delay update");
        return;
    }
    call->resolve();
}

void KeelsonUpdaterPlugin::cancelDelay(const keelson::KELPluginCallPtr& call)
{
    // The utilities are tested for null first, since the page's call may find none set.
    if (!delayUpdateUtils_ || !delayUpdateUtils_->cancelDelay("JS")) {
        rejectLogged(call, "Failed to cancel delay");
        return;
    }
    call->resolve();
}

} // namespace tidewell
