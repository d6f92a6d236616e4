/*
 * Answers device queries from one set of values that a test supplies and can replace later. Each
 * query takes the lock on the guarded readings and returns a copy, so callers never hold a
 * reference into the set. Two queries take the lock separately, so a set() between them can make
 * their answers come from different sets.
 */
#pragma once

// The simulated device's details: whatever the test fills in, answered as they
// are. Install it with DeviceDetails::install.

#include "Platform/App/DeviceDetails.h"
#include "Platform/Threads/Guarded.h"

#include <map>

namespace platform::headless {

struct DeviceReadings {
    std::string operatingSystemVersion = "12";
    std::optional<std::string> model = "Headless Machine";
    std::optional<std::string> manufacturer = "Tidewell";
    bool isVirtual = false;
    std::string hostName = "headless";
    // 64 * 1,048,576 = 67,108,864 bytes, or 64 MiB.
    std::optional<std::uint64_t> residentMemoryBytes = 64u << 20;
    // By folder; a folder not listed has no answer.
    std::map<std::filesystem::path, std::uint64_t> freeDiskBytes;
    Locale locale{"en", "US"};
    std::optional<BatteryState> battery;
};

class HeadlessDeviceDetails final : public DeviceDetails {
public:
    explicit HeadlessDeviceDetails(DeviceReadings readings = {}) : readings_(std::move(readings)) {}

    // Replaces the whole set: fields the caller leaves out return to the defaults above instead of
    // keeping their earlier values.
    void set(DeviceReadings readings) { *readings_.lock() = std::move(readings); }

    std::string operatingSystemVersion() const override { return readings_.lock()->operatingSystemVersion; }
    std::optional<std::string> model() const override { return readings_.lock()->model; }
    std::optional<std::string> manufacturer() const override { return readings_.lock()->manufacturer; }
    bool isVirtual() const override { return readings_.lock()->isVirtual; }
    std::string hostName() const override { return readings_.lock()->hostName; }
    std::optional<std::uint64_t> residentMemoryBytes() const override { return readings_.lock()->residentMemoryBytes; }
    std::optional<std::uint64_t> freeDiskBytes(const std::filesystem::path& folder) const override
    {
        // The lock is kept in a variable because found points into the map, which a concurrent
        // set() would replace.
        auto readings = readings_.lock();
        // Only the exact path matches: a reading for /data gives no answer for /data/cache.
        auto found = readings->freeDiskBytes.find(folder);
        return found == readings->freeDiskBytes.end() ? std::nullopt : std::optional(found->second);
    }
    Locale locale() const override { return readings_.lock()->locale; }
    std::optional<BatteryState> battery() const override { return readings_.lock()->battery; }

private:
    Guarded<DeviceReadings> readings_;
};

} // namespace platform::headless
