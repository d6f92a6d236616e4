#pragma once

// The device details of a Linux machine, read from its files under a root folder
// ("/" for the machine itself; a fixture tree in tests):
//   etc/os-release (else usr/lib/os-release)    VERSION_ID
//   sys/class/dmi/id/product_name, sys_vendor   model, manufacturer
//   proc/cpuinfo "hypervisor" flag, sys/hypervisor/type, or a DMI name of a known
//                                               virtual machine: isVirtual
//   proc/sys/kernel/hostname                    host name
//   proc/self/statm (resident pages)            resident memory
// Free disk space comes from statvfs, the locale from the environment
// (Locale::current) and the battery from UPower's display device (UPowerBattery.h)
// on the given bus. A file that is missing or unreadable gives what the
// DeviceDetails call answers for "none".

#include "Platform/App/DeviceDetails.h"
#include "Platform/App/UPowerBattery.h"

#include <filesystem>

namespace platform {

class SystemDeviceDetails final : public DeviceDetails {
public:
    explicit SystemDeviceDetails(std::filesystem::path root = "/", MessageBus batteryBus = MessageBus::system);

    std::string operatingSystemVersion() const override;
    std::optional<std::string> model() const override;
    std::optional<std::string> manufacturer() const override;
    bool isVirtual() const override;
    std::string hostName() const override;
    std::optional<std::uint64_t> residentMemoryBytes() const override;
    std::optional<std::uint64_t> freeDiskBytes(const std::filesystem::path& folder) const override;
    Locale locale() const override;
    std::optional<BatteryState> battery() const override;

private:
    // The file's first line without surrounding blanks; nullopt when it is missing,
    // unreadable or blank.
    std::optional<std::string> firstLine(const std::filesystem::path& relative) const;

    std::filesystem::path root_;
    MessageBus batteryBus_;
};

// The value of the key in os-release text (KEY=value lines, the value unquoted as a
// shell would); nullopt when the key is not there.
std::optional<std::string> osReleaseValue(const std::string& osRelease, const std::string& key);

} // namespace platform
