#pragma once

// Calendar date components and the next moment that matches them, in a time zone.

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// Each present component must match; weekday counts 1 = Sunday to 7 = Saturday.
// A missing component smaller than the smallest present one takes its least value
// (an hour alone means on the hour); the other missing ones match anything.
struct DateComponents {
    std::optional<int> year;
    std::optional<int> month;
    std::optional<int> day;
    std::optional<int> weekday;
    std::optional<int> hour;
    std::optional<int> minute;
    std::optional<int> second;

    bool operator==(const DateComponents&) const = default;
};

// The first whole second strictly after `after` whose local date and time in the
// zone (an identifier such as "Europe/Berlin"; empty = the system's) match, within
// the next eight years. Local times that the zone skips (a clock change) never
// match; nullopt when nothing is present or nothing matches.
std::optional<std::chrono::system_clock::time_point> nextDateMatching(const DateComponents& components,
                                                                      std::chrono::system_clock::time_point after,
                                                                      const std::string& timeZone = {});

} // namespace platform
