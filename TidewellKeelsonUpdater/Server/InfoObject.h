#pragma once

// The one request record every update-server endpoint receives, and the fields of
// the core it is built from.

#include "Keelson/JS/JSValue.h"

#include <optional>
#include <string>

namespace tidewell {

// What the plugin tells the core about the app, the device and the server
// endpoints. An empty statsUrl sends no statistics; an empty channelUrl refuses
// the channel calls.
struct UpdateServerFields {
    std::string appId;
    std::string deviceID;
    std::string customId;
    std::string versionBuild; // version name of the builtin bundle
    std::string versionCode; // build number
    std::string versionOs;
    std::string pluginVersion;
    std::string defaultChannel;
    std::string statsUrl;
    std::string channelUrl;
    double timeout = 20.0; // seconds, of every request (idle and connect)

    // versionCode from the app package's property list ("" without one) and
    // versionOs from the machine (os-release VERSION_ID).
    static UpdateServerFields initial();
};

// Absent members are left out of the JSON object.
struct InfoObject {
    std::optional<std::string> platform;
    std::optional<std::string> device_id;
    std::optional<std::string> app_id;
    std::optional<std::string> custom_id;
    std::optional<std::string> version_build;
    std::optional<std::string> version_code;
    std::optional<std::string> version_os;
    std::optional<std::string> version_name;
    std::optional<std::string> old_version_name;
    std::optional<std::string> plugin_version;
    std::optional<bool> is_emulator;
    std::optional<bool> is_prod;
    std::optional<std::string> action;
    std::optional<std::string> channel;
    std::optional<std::string> defaultChannel;

    keelson::JSObject toJSON() const;
    // The JSON text, as sent and as written into log lines.
    std::string toJSONText() const;
};

// The production test of the running app's package: a store receipt named
// "sandboxReceipt" (the package file receipt/sandboxReceipt) means a sandbox build,
// a resource embedded.mobileprovision a development build; neither means a
// production build. Read again on every call.
bool isProductionBuild();

} // namespace tidewell
