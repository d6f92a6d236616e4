#pragma once

// When the server halts a release on its own: once at least minDevices devices
// set it and failurePercent of as many rolled it back (the ready watchdog's
// "update_fail"). A failurePercent of 0 halts nothing.

#include <cstdint>
#include <string>

namespace update_server {

// Distinct devices per outcome of one version of one app.
struct VersionCounts {
    std::int64_t devicesSet = 0;
    std::int64_t devicesFailed = 0;
};

struct HaltRule {
    unsigned failurePercent = 5;
    unsigned minDevices = 50;

    bool enabled() const { return failurePercent > 0; }
    bool halts(const VersionCounts& counts) const;
};

// "F of S devices rolled it back (Z%)": why a version was halted.
std::string rollbackSummary(const VersionCounts& counts);

} // namespace update_server
