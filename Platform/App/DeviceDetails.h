#pragma once

// What the app learns about the machine it runs on when the page asks about its
// device: the system's version, the machine's maker and model, whether it is a
// virtual machine, the host name, the app's memory, free disk space, the user's
// locale and the battery.
//
// current() is the system's own (SystemDeviceDetails over "/") unless a test
// installed another (platform::headless::HeadlessDeviceDetails). Reads may block
// briefly (small files, one D-Bus call with a time-out): make them off the main
// thread. Any thread.

#include "Platform/App/Locale.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct BatteryState {
    // From 0 (empty) to 1 (full).
    double level = 1;
    bool isCharging = true;

    bool operator==(const BatteryState&) const = default;
};

class DeviceDetails {
public:
    virtual ~DeviceDetails() = default;

    static std::shared_ptr<DeviceDetails> current();
    // Replaces what current() gives; nullptr puts the system's back.
    static void install(std::shared_ptr<DeviceDetails> details);

    // The system's VERSION_ID from os-release ("12"); "" when it has none.
    virtual std::string operatingSystemVersion() const = 0;
    // The machine's product name and maker as its firmware gives them (DMI);
    // nullopt when it gives none or they cannot be read.
    virtual std::optional<std::string> model() const = 0;
    virtual std::optional<std::string> manufacturer() const = 0;
    // The machine is a virtual one: the processor reports a hypervisor, the
    // kernel names one, or the firmware names a known virtual machine.
    virtual bool isVirtual() const = 0;
    virtual std::string hostName() const = 0;
    // The process's resident memory; nullopt when it cannot be read.
    virtual std::optional<std::uint64_t> residentMemoryBytes() const = 0;
    // The bytes an unprivileged writer can still put on the folder's file system.
    virtual std::optional<std::uint64_t> freeDiskBytes(const std::filesystem::path& folder) const = 0;
    virtual Locale locale() const = 0;
    // nullopt when the machine has no battery, or nobody answers for one in time.
    virtual std::optional<BatteryState> battery() const = 0;
};

} // namespace platform
