/*
 * Finds the next local time that fits a partial calendar date by walking forward one calendar day
 * at a time. nextDateMatching first fixes the units below the smallest given one, then turns the
 * starting moment into a local day and time of day. Each day is tested on its date parts, and only
 * a fitting day has its times tried by firstMatchOfDay, which leaves it to existingLocalTime to
 * turn a time into Unix seconds. The day and the earliest allowed time move together: after the
 * starting day, the whole day counts.
 */
#include "Platform/Text/DateComponents.h"

#include "Platform/Base/GObjectPtr.h"

#include <glib.h>

#include <array>
#include <tuple>

namespace platform {

namespace {

// 2928 days cover eight full years, so 29 February alone is found even across 2100: after 2096 the
// next one is in 2104.
constexpr int searchedDays = 8 * 366;

using DateTime = GlibHandle<GDateTime, g_date_time_unref>;

// Missing components below the smallest present one take their least value.
DateComponents withLeastValuesBelowSmallest(DateComponents components)
{
    // Largest unit first, in step with the values in least; weekday stands outside the list and
    // counts as the day, index 2.
    std::array<std::optional<int>*, 6> units{&components.year, &components.month,  &components.day,
                                             &components.hour, &components.minute, &components.second};
    constexpr std::array<int, 6> least{0, 1, 1, 0, 0, 0};
    std::size_t smallest = units.size();
    for (std::size_t unit = 0; unit < units.size(); ++unit)
        if (units[unit]->has_value() || (unit == 2 && components.weekday))
            smallest = unit;
    // A month of 3 alone becomes 1 March 00:00:00 with the year left open. A weekday alone sets
    // the time to midnight but leaves day empty, so that any date with that weekday fits.
    for (std::size_t unit = smallest + 1; unit < units.size(); ++unit)
        if (!units[unit]->has_value())
            *units[unit] = least[unit];
    return components;
}

bool matches(const std::optional<int>& wanted, int value) { return !wanted || *wanted == value; }

GTimeZone* openTimeZone(const std::string& identifier)
{
    return identifier.empty() ? g_time_zone_new_local() : g_time_zone_new_identifier(identifier.c_str());
}

// The local time as given, or nullopt when the zone skips it.
std::optional<gint64> existingLocalTime(GTimeZone* zone, const GDate& day, int hour, int minute, int second)
{
    // GLib gives null for fields out of range, such as hour 25, and shifts a time that the zone
    // skips. Reading the fields back reveals the shift: 02:30 on a night when clocks jump from
    // 02:00 to 03:00 comes back with another hour.
    DateTime time(g_date_time_new(zone, g_date_get_year(&day), g_date_get_month(&day), g_date_get_day(&day), hour,
                                  minute, second));
    if (time && g_date_time_get_hour(time.get()) == hour && g_date_time_get_minute(time.get()) == minute &&
        g_date_time_get_second(time.get()) == second &&
        g_date_time_get_day_of_month(time.get()) == g_date_get_day(&day))
        return g_date_time_to_unix(time.get());
    return std::nullopt;
}

// The earliest matching time of the day at or after the given time of day.
std::optional<gint64> firstMatchOfDay(GTimeZone* zone, const DateComponents& c, const GDate& day,
                                      std::tuple<int, int, int> earliest)
{
    // A given unit makes its loop run once, a missing one runs through its whole range. Times are
    // tried in ascending order, so the first hit is the earliest by the clock.
    for (int hour = c.hour.value_or(0); hour <= c.hour.value_or(23); ++hour)
        for (int minute = c.minute.value_or(0); minute <= c.minute.value_or(59); ++minute)
            for (int second = c.second.value_or(0); second <= c.second.value_or(59); ++second)
                if (std::tuple(hour, minute, second) >= earliest)
                    if (auto unix = existingLocalTime(zone, day, hour, minute, second))
                        return unix;
    return std::nullopt;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> nextDateMatching(const DateComponents& components,
                                                                      std::chrono::system_clock::time_point after,
                                                                      const std::string& timeZone)
{
    if (components == DateComponents{})
        return std::nullopt;
    const DateComponents c = withLeastValuesBelowSmallest(components);
    GlibHandle<GTimeZone, g_time_zone_unref> zone(openTimeZone(timeZone));
    if (!zone)
        return std::nullopt;

    // Rounding down and adding one keeps the result strictly after the given moment: both 10.0 s
    // and 10.4 s start at 11.
    const auto firstSecond = std::chrono::floor<std::chrono::seconds>(after).time_since_epoch().count() + 1;
    DateTime start(g_date_time_new_from_unix_utc(firstSecond));
    DateTime localStart(g_date_time_to_timezone(start.get(), zone.get()));
    GDate day;
    g_date_clear(&day, 1);
    g_date_set_dmy(&day, static_cast<GDateDay>(g_date_time_get_day_of_month(localStart.get())),
                   static_cast<GDateMonth>(g_date_time_get_month(localStart.get())),
                   static_cast<GDateYear>(g_date_time_get_year(localStart.get())));
    std::tuple<int, int, int> earliest{g_date_time_get_hour(localStart.get()), g_date_time_get_minute(localStart.get()),
                                       g_date_time_get_second(localStart.get())};
    // Jumping to 1 January brings a distant year within reach of the day limit. The upper bound is
    // what GDateYear holds; a larger year would wrap in the cast.
    if (c.year && *c.year > g_date_get_year(&day) && *c.year <= G_MAXUINT16) {
        g_date_set_dmy(&day, 1, G_DATE_JANUARY, static_cast<GDateYear>(*c.year));
        earliest = {0, 0, 0};
    }

    std::optional<gint64> found;
    for (int searched = 0; searched < searchedDays && !found; ++searched) {
        const int weekday = static_cast<int>(g_date_get_weekday(&day)) % 7 + 1; // Monday 1 .. Sunday 7 → Sunday 1
        if (matches(c.year, g_date_get_year(&day)) && matches(c.month, g_date_get_month(&day)) &&
            matches(c.day, g_date_get_day(&day)) && matches(c.weekday, weekday))
            found = firstMatchOfDay(zone.get(), c, day, earliest);
        // Days only move forward, so once the wanted year is past no later day can match.
        if (c.year && g_date_get_year(&day) > *c.year)
            break;
        g_date_add_days(&day, 1);
        earliest = {0, 0, 0};
    }
    if (!found)
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(*found));
}

} // namespace platform
