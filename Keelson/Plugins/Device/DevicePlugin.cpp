/*
 * Answers the page's questions about the machine and the app's identifier. pluginMethods gives the
 * table that ties each JavaScript name to its handler, and each handler resolves its call exactly
 * once, rejecting none: a value that cannot be read is replaced by a default or left out. Only the
 * battery is read in a block on the global queue; the other handlers resolve before they return.
 */
#include "Keelson/Plugins/Device/DevicePlugin.h"

#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Instance/AppUUID.h"
#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/App/DataContainer.h"
#include "Platform/App/DeviceDetails.h"
#include "Platform/Threads/Dispatch.h"

namespace keelson {

namespace {

const std::string platformName = "linux";
const std::string unknown = "unknown";

// Leaves the key out for an absent value, so the page can tell "could not be read" from a real 0.
void setIfRead(JSObject& info, const std::string& key, std::optional<std::uint64_t> value)
{
    if (value)
        info.set(key, JSValue(JSNumber(*value)));
}

} // namespace

const std::vector<KELPluginMethod>& DevicePlugin::pluginMethods() const
{
    // Static because the caller gets a reference: the table is built on the first call and
    // outlives it.
    static const std::vector<KELPluginMethod> methods{
        {"getId", KELPluginReturnType::promise, &DevicePlugin::getId},
        {"getInfo", KELPluginReturnType::promise, &DevicePlugin::getInfo},
        {"getBatteryInfo", KELPluginReturnType::promise, &DevicePlugin::getBatteryInfo},
        {"getLanguageCode", KELPluginReturnType::promise, &DevicePlugin::getLanguageCode},
        {"getLanguageTag", KELPluginReturnType::promise, &DevicePlugin::getLanguageTag},
    };
    return methods;
}

void DevicePlugin::getId(const KELPluginCallPtr& call)
{
    // The store of the bridge's controller, where the app keeps its other values.
    auto owner = bridge();
    // Without a bridge, or with a view controller of another type, the cast gives null and the
    // identifier comes from getAppUUID's default store.
    auto controller = std::dynamic_pointer_cast<KELBridgeViewController>(owner ? owner->viewController() : nullptr);
    std::string identifier = controller ? AppUUID::getAppUUID(controller->store()) : AppUUID::getAppUUID();
    call->resolve(JSObject{{"identifier", JSValue(std::move(identifier))}});
}

void DevicePlugin::getInfo(const KELPluginCallPtr& call)
{
    auto details = platform::DeviceDetails::current();
    JSObject info{
        {"name", details->hostName()},
        {"model", details->model().value_or(unknown)},
        {"platform", platformName},
        {"operatingSystem", platformName},
        {"osVersion", details->operatingSystemVersion()},
        {"manufacturer", details->manufacturer().value_or(unknown)},
        {"isVirtual", details->isVirtual()},
    };
    setIfRead(info, "memUsed", details->residentMemoryBytes());
    // Nothing on this file system is purgeable: what is free is really free.
    auto free = details->freeDiskBytes(platform::DataContainer::root());
    setIfRead(info, "diskFree", free);
    // Both keys carry the one reading taken above, so they cannot disagree within an answer.
    setIfRead(info, "realDiskFree", free);
    call->resolve(std::move(info));
}

void DevicePlugin::getBatteryInfo(const KELPluginCallPtr& call)
{
    // The lambda copies the call pointer, since the parameter is a reference that may be gone when
    // the block runs.
    platform::Dispatch::global().async([call] {
        // A machine without a battery runs on mains power, as a phone on its charger.
        auto battery = platform::DeviceDetails::current()->battery().value_or(platform::BatteryState{1, true});
        call->resolve(JSObject{{"batteryLevel", battery.level}, {"isCharging", battery.isCharging}});
    });
}

void DevicePlugin::getLanguageCode(const KELPluginCallPtr& call)
{
    call->resolve(JSObject{{"value", platform::DeviceDetails::current()->locale().languageCode}});
}

void DevicePlugin::getLanguageTag(const KELPluginCallPtr& call)
{
    auto locale = platform::DeviceDetails::current()->locale();
    // The region is tested before it is dereferenced: "en" with "US" gives "en-US", "en" alone
    // stays "en".
    std::string tag = locale.languageCode + (locale.regionCode ? "-" + *locale.regionCode : "");
    call->resolve(JSObject{{"value", JSValue(std::move(tag))}});
}

} // namespace keelson
