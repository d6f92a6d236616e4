#pragma once

// The plugin "Device": what the page may learn about the machine, read through
// platform::DeviceDetails (the machine's files, UPower, the environment):
//   getId()             → { identifier }: the app's own UUID on this machine
//                         (Keelson/Instance/AppUUID.h), made once and kept in the
//                         key-value store of the app's data container
//   getInfo()           → { name, model, platform, operatingSystem, osVersion,
//                         manufacturer, isVirtual, memUsed, diskFree, realDiskFree }
//   getBatteryInfo()    → { batteryLevel, isCharging }: 1 and true without a battery
//   getLanguageCode()   → { value }: "en"
//   getLanguageTag()    → { value }: "en-US", or the language alone without a region
// platform and operatingSystem are "linux"; model and manufacturer are "unknown"
// when the firmware names none; memUsed, diskFree and realDiskFree are left out
// when they cannot be read. The battery is asked for off the bridge's queue, so a
// slow answer holds up no other call. No events.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"

namespace keelson {

class DevicePlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "DevicePlugin"; }
    std::string jsName() const override { return "Device"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    void getId(const KELPluginCallPtr& call);
    void getInfo(const KELPluginCallPtr& call);
    void getBatteryInfo(const KELPluginCallPtr& call);
    void getLanguageCode(const KELPluginCallPtr& call);
    void getLanguageTag(const KELPluginCallPtr& call);
};

} // namespace keelson
