// The next date matching calendar components, as a calendar trigger schedules it.

#include "Platform/Text/DateComponents.h"
#include "Platform/Text/Iso8601.h"

#include <gtest/gtest.h>

using platform::DateComponents;
using platform::Iso8601;

namespace {

// The result is dereferenced unchecked, so the text has to be a valid date.
std::chrono::system_clock::time_point at(const char* text) { return *Iso8601::parse(text); }

// Results are compared as UTC text, whatever the zone, and a missing date becomes "none" so that
// both outcomes fit one table column.
std::string next(const DateComponents& components, const char* after, const char* zone)
{
    auto date = platform::nextDateMatching(components, at(after), zone);
    return date ? Iso8601::format(*date) : "none";
}

TEST(NextDateMatching, FindsTheFirstMatchingSecondAfterTheGivenTime)
{
    // 2026-12-21 is a Monday.
    constexpr auto monday = "2026-12-21T03:13:33.400Z";
    // Fields below the largest given one start at their lowest value: hour 9 means 09:00:00, and
    // day 1 with minute 30 means 00:30. Matches lie strictly after the start, so second 33 asked
    // at 03:13:33.400 gives 03:14:33. Weekdays count from Sunday as 1.
    struct Case {
        const char* name;
        DateComponents components;
        const char* expected;
    } cases[] = {
        {"an hour later today, on the hour", {.hour = 9}, "2026-12-21T09:00:00Z"},
        {"an hour already past: tomorrow", {.hour = 3}, "2026-12-22T03:00:00Z"},
        {"a minute in this hour", {.minute = 30}, "2026-12-21T03:30:00Z"},
        {"the current second is not after it", {.second = 33}, "2026-12-21T03:14:33Z"},
        {"the next second", {.second = 34}, "2026-12-21T03:13:34Z"},
        {"the coming Sunday at midnight", {.weekday = 1}, "2026-12-27T00:00:00Z"},
        {"Monday again: today is past midnight", {.weekday = 2}, "2026-12-28T00:00:00Z"},
        {"the hour between day and minute is free", {.day = 1, .minute = 30}, "2027-01-01T00:30:00Z"},
        {"the next leap day", {.month = 2, .day = 29}, "2028-02-29T00:00:00Z"},
        {"a later year starts at its first match", {.year = 2030, .month = 6}, "2030-06-01T00:00:00Z"},
        {"a year gone by", {.year = 2020}, "none"},
        {"a day the month does not have", {.month = 4, .day = 31}, "none"},
        {"an hour the day does not have", {.hour = 25}, "none"},
        {"nothing to match", {}, "none"},
    };
    for (const auto& [name, components, expected] : cases)
        EXPECT_EQ(next(components, monday, "UTC"), expected) << name;
}

TEST(NextDateMatching, MatchesLocalTimeInTheZoneAndSkipsTimesItsClockJumpsOver)
{
    // Berlin is one hour ahead of UTC in winter and two in summer, so 09:00 there is 08:00Z in
    // December and 07:00Z in July. The July start is already 14:00 local time, hence the next day.
    EXPECT_EQ(next({.hour = 9}, "2026-12-21T03:13:33Z", "Europe/Berlin"), "2026-12-21T08:00:00Z");
    EXPECT_EQ(next({.hour = 9}, "2026-07-01T12:00:00Z", "Europe/Berlin"), "2026-07-02T07:00:00Z");
    // Clocks jump from 02:00 to 03:00 on 28 March 2027; in 2028 the change falls on the 26th.
    EXPECT_EQ(next({.month = 3, .day = 28, .hour = 2, .minute = 30}, "2027-01-01T00:00:00Z", "Europe/Berlin"),
              "2028-03-28T00:30:00Z");
    // An unknown zone gives no date at all; it does not quietly fall back to UTC.
    EXPECT_EQ(next({.hour = 9}, "2026-12-21T03:13:33Z", "No/Such_Zone"), "none");
}

} // namespace
