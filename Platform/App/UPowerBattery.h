#pragma once

// The battery as UPower reports it over D-Bus: the properties of its display
// device (/org/freedesktop/UPower/devices/DisplayDevice, the one that sums up all
// batteries), read with one GetAll call that waits at most the time-out.

#include "Platform/App/DeviceDetails.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

enum class MessageBus { system, session };

// The display device's properties this app uses, with UPower's numbers.
struct UPowerDisplayDevice {
    bool isPresent = false;
    // 2 is a battery.
    std::uint32_t type = 0;
    // 0 to 100.
    double percentage = 0;
    // 1 charging, 2 discharging, 3 empty, 4 fully charged, 5 pending charge,
    // 6 pending discharge; 0 unknown.
    std::uint32_t state = 0;
};

// nullopt when there is no bus, no UPower on it, or no answer within the time-out.
std::optional<UPowerDisplayDevice> readUPowerDisplayDevice(MessageBus bus, std::chrono::milliseconds timeOut);

// The battery the device stands for; nullopt unless it is a present battery. A full
// battery on its charger counts as charging, as phones report it.
std::optional<BatteryState> batteryStateOf(const UPowerDisplayDevice& device);

} // namespace platform
