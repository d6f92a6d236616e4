/*
 * Decides from distinct device counts whether a version's failures call for a halt, and puts the
 * same counts into words.
 */
#include "HaltRule.h"

#include <cstdio>

namespace update_server {

bool HaltRule::halts(const VersionCounts& counts) const
{
    // In whole numbers: 5% of 50 devices is 2.5, so 3 failures halt and 2 do not.
    return enabled() && counts.devicesSet >= static_cast<std::int64_t>(minDevices) &&
        counts.devicesFailed * 100 >= static_cast<std::int64_t>(failurePercent) * counts.devicesSet;
}

std::string rollbackSummary(const VersionCounts& counts)
{
    // With no devices the share is 0, which avoids a division by zero.
    const double percent =
        counts.devicesSet > 0 ? 100.0 * static_cast<double>(counts.devicesFailed) / counts.devicesSet : 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", percent);
    std::string shown = text;
    // A whole percentage loses its decimal: 3 of 50 gives "6.0", shown as 6%, while 1 of 30 stays
    // 3.3%.
    if (shown.ends_with(".0"))
        shown.resize(shown.size() - 2);
    return std::to_string(counts.devicesFailed) + " of " + std::to_string(counts.devicesSet) +
        " devices rolled it back (" + shown + "%)";
}

} // namespace update_server
