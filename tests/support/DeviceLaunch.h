#pragma once

// What the updater core sends to the update server as a device's app launches
// and finds its bundle current: the "app_moved_to_foreground" statistic, then
// the update check, each the core's own request record.

#include "TidewellKeelsonUpdater/Server/InfoObject.h"
#include "tests/support/DeviceLoad.h"

#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

struct LaunchingDevice {
    std::string appId;
    std::string versionName; // of the bundle it runs
    int run = 0; // runs of one load test launch devices of their own
    int index = 0;

    // A UUID like the ones devices send, one per run and index.
    std::string deviceId() const
    {
        char text[37];
        std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(run),
                      static_cast<unsigned>(index));
        return text;
    }
};

inline std::vector<DeviceRequest> launchRequests(const LaunchingDevice& device)
{
    tidewell::InfoObject info;
    info.platform = "ios";
    info.device_id = device.deviceId();
    info.app_id = device.appId;
    info.custom_id = "";
    info.version_build = "1.0.0";
    info.version_code = "417";
    info.version_os = "12";
    info.version_name = device.versionName;
    info.plugin_version = "7.27.4";
    info.is_emulator = false;
    info.is_prod = true;
    info.defaultChannel = "";
    tidewell::InfoObject statistic = info;
    statistic.old_version_name = "";
    statistic.action = "app_moved_to_foreground";
    return {{"/stats", statistic.toJSONText()}, {"/updates", info.toJSONText()}};
}

} // namespace testing_support
