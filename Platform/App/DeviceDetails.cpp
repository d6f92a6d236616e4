/*
 * Holds the one shared details object behind a lock, making the system's own on the first request
 * after start or after a null install.
 */
#include "Platform/App/DeviceDetails.h"

#include "Platform/App/SystemDeviceDetails.h"
#include "Platform/Threads/Guarded.h"

namespace platform {

namespace {

Guarded<std::shared_ptr<DeviceDetails>>& installed()
{
    static Guarded<std::shared_ptr<DeviceDetails>> details;
    return details;
}

} // namespace

std::shared_ptr<DeviceDetails> DeviceDetails::current()
{
    // Held across the check and the creation, so threads asking together get the same object.
    auto details = installed().lock();
    if (!*details)
        *details = std::make_shared<SystemDeviceDetails>();
    return *details;
}

void DeviceDetails::install(std::shared_ptr<DeviceDetails> details) { *installed().lock() = std::move(details); }

} // namespace platform
