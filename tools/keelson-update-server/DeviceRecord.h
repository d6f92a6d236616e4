#pragma once

// The record a device sends in the body of every POST, PUT and DELETE: its app,
// device and bundle, and per endpoint the statistic's action or the channel.

#include "Platform/Base/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace update_server {

struct DeviceRecord {
    std::optional<std::string> platform;
    std::optional<std::string> deviceId;
    std::optional<std::string> appId;
    std::optional<std::string> customId;
    std::optional<std::string> versionBuild;
    std::optional<std::string> versionCode;
    std::optional<std::string> versionOs;
    std::optional<std::string> versionName;
    std::optional<std::string> oldVersionName;
    std::optional<std::string> pluginVersion;
    std::optional<bool> isEmulator;
    std::optional<bool> isProd;
    std::optional<std::string> action;
    std::optional<std::string> channel;
    std::optional<std::string> defaultChannel;

    // The version the device runs now: its bundle's version name, or the builtin
    // bundle's own version when that one is current.
    std::optional<std::string> runningVersion() const;
};

// The record, or what is wrong with the body. Every key is optional; unknown keys
// are ignored; a known key with a value of another type (null aside) is an error.
platform::Result<DeviceRecord, std::string> parseDeviceRecord(std::string_view body);

} // namespace update_server
