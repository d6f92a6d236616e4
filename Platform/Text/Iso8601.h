#pragma once

// ISO 8601 date-times in the internet profile (RFC 3339): "2024-01-02T03:04:05Z",
// optionally with fractional seconds, "2024-01-02T03:04:05.123Z".
//
// Formatting always writes UTC with "Z", for times in the years 0001-9999. Parsing
// takes exactly
//   YYYY-MM-DD "T" hh:mm:ss [ "." one or more digits ] ( "Z" | ("+"|"-") hh ":"? mm )
// with real calendar dates (no February 30th), hours 00-23, no leap second, and
// years 0001-9999 both as written and in UTC. A text without a time zone is
// rejected rather than read in some default zone, as are the other ISO 8601 forms
// (week and ordinal dates, the basic format without separators, a space or
// lower-case "t" in place of "T"). Fractions finer than a millisecond are cut off.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Iso8601 {
public:
    Iso8601() = delete;

    using Time = std::chrono::sys_time<std::chrono::milliseconds>;

    // Whether a parsed text may, must or must not carry fractional seconds.
    enum class FractionalSeconds { optional, required, forbidden };

    // Whole seconds: "2024-01-02T03:04:05Z" (the milliseconds are dropped).
    static std::string format(Time time);
    // Three fraction digits: "2024-01-02T03:04:05.123Z".
    static std::string formatWithFractionalSeconds(Time time);

    // Any system-clock time, taken to the millisecond below it.
    template <typename Duration>
    static std::string format(std::chrono::sys_time<Duration> time)
    {
        return format(std::chrono::floor<std::chrono::milliseconds>(time));
    }
    template <typename Duration>
    static std::string formatWithFractionalSeconds(std::chrono::sys_time<Duration> time)
    {
        return formatWithFractionalSeconds(std::chrono::floor<std::chrono::milliseconds>(time));
    }

    static std::optional<Time> parse(std::string_view text, FractionalSeconds fraction = FractionalSeconds::optional);
};

} // namespace platform
