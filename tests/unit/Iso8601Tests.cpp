/*
 * Checks the conversion between points in time and ISO 8601 text in both directions. Tables of
 * milliseconds since 1970 and their texts drive the formatting and parsing tests, and a table of
 * near misses pins down how strict the parser is. The last test walks the whole supported range,
 * feeds formatted text back to the parser and compares it with GLib's reader, so that a mistake
 * shared by formatter and parser would still show. The range runs from the start of year 1 to the
 * last millisecond of year 9999, in UTC.
 */
#include "Platform/Text/Iso8601.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::Iso8601;
using namespace std::chrono;

namespace {

// The tables hold plain counts because Iso8601::Time itself counts milliseconds; negative values
// are times before 1970.
Iso8601::Time atMilliseconds(std::int64_t sinceEpoch) { return Iso8601::Time{milliseconds{sinceEpoch}}; }

struct ParseCase {
    std::string text;
    std::int64_t millisecondsSinceEpoch;
};

// 2024-01-02T03:04:05Z
constexpr std::int64_t sample = 1704164645000;

} // namespace

TEST(Iso8601, FormatsUtcWithAndWithoutFractionalSeconds)
{
    struct Case {
        std::int64_t millisecondsSinceEpoch;
        std::string whole;
        std::string fractional;
    };
    // The row with 7 milliseconds checks zero padding (".007"), and the last two rows are the
    // first and last moments of the range. The whole-second form drops the fraction and does not
    // round: .999 still prints second 59.
    const std::vector<Case> cases = {
        {0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
        {sample + 123, "2024-01-02T03:04:05Z", "2024-01-02T03:04:05.123Z"},
        {sample + 7, "2024-01-02T03:04:05Z", "2024-01-02T03:04:05.007Z"},
        {1709164800000, "2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
        // Before 1970 the fields still count forwards from the start of the second.
        {-1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
        {-62135596800000, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
        {253402300799999, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& [sinceEpoch, whole, fractional] : cases) {
        EXPECT_EQ(Iso8601::format(atMilliseconds(sinceEpoch)), whole);
        EXPECT_EQ(Iso8601::formatWithFractionalSeconds(atMilliseconds(sinceEpoch)), fractional);
    }
}

TEST(Iso8601, FormatsFinerClockTimesFromTheMillisecondBelow)
{
    // Finer times are rounded down, not towards zero. 1,500,999,999 ns is 1500.999999 ms and gives
    // .500 of second 1; -1 ns goes down to -1 ms and so prints as 1969, where truncation would
    // give 1970.
    EXPECT_EQ(Iso8601::formatWithFractionalSeconds(sys_time<nanoseconds>{nanoseconds{1'500'999'999}}),
              "1970-01-01T00:00:01.500Z");
    EXPECT_EQ(Iso8601::formatWithFractionalSeconds(sys_time<nanoseconds>{nanoseconds{-1}}), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(Iso8601::format(sys_seconds{seconds{1704164645}}), "2024-01-02T03:04:05Z");
}

TEST(Iso8601, ParsesInternetDateTimesInAnyZone)
{
    // The offset is subtracted from the written time: 04:04:05+01:00 is 03:04:05 UTC, and
    // 23:34:05-0330 on 1 January is 03:04:05 on the 2nd. The last two rows land exactly on the
    // ends of the range once converted.
    const std::vector<ParseCase> cases = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-01-02T03:04:05Z", sample},
        {"2024-01-02T03:04:05.123Z", sample + 123},
        {"2024-01-02T03:04:05.1Z", sample + 100},
        {"2024-01-02T03:04:05.12Z", sample + 120},
        {"2024-01-02T03:04:05.123999999Z", sample + 123}, // finer digits cut off
        {"2024-01-02T04:04:05+01:00", sample},
        {"2024-01-02T04:04:05+0100", sample},
        {"2024-01-02T02:04:05-01:00", sample},
        {"2024-01-01T23:34:05-0330", sample},
        {"2024-01-02T03:04:05-00:00", sample},
        {"2024-01-03T03:03:05+23:59", sample},
        {"2024-01-02T05:04:05.250+02:00", sample + 250},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2000-02-29T12:00:00Z", 951825600000},
        {"0001-01-01T00:00:00Z", -62135596800000},
        {"9999-12-31T23:59:59.999Z", 253402300799999},
        {"0001-01-01T01:00:00+01:00", -62135596800000},
        {"9999-12-31T22:59:59.999-01:00", 253402300799999},
    };
    for (const auto& [text, sinceEpoch] : cases) {
        auto parsed = Iso8601::parse(text);
        // Stops the test on failure, because the next line dereferences the result.
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->time_since_epoch().count(), sinceEpoch) << text;
    }
}

TEST(Iso8601, RejectsOtherFormsAndImpossibleFields)
{
    // The entry built with a length of 21 is the valid 20-character text plus a NUL. Without the
    // length the string would end before the NUL and be accepted. The two entries whose written
    // year is valid but whose UTC year is not show that the range is checked after the offset is
    // applied.
    const std::vector<std::string> rejected = {
        "",
        "2024-01-02", // date only
        "2024-01-02T03:04:05", // no zone: not read in some default zone
        "2024-01-02T03:04Z", // no seconds
        "2024-01-02 03:04:05Z", // space for "T"
        "2024-01-02t03:04:05Z", // lower-case separator and zone
        "2024-01-02T03:04:05z",
        "20240102T030405Z", // basic format
        "2024-002T03:04:05Z", // ordinal date
        "2024-W01-2T03:04:05Z", // week date
        "2024-1-02T03:04:05Z", // short fields
        "+2024-01-02T03:04:05Z",
        "2024-13-01T00:00:00Z", // month 13
        "2024-00-10T00:00:00Z",
        "2024-01-00T00:00:00Z",
        "2024-02-30T00:00:00Z", // February 30th
        "2023-02-29T00:00:00Z", // not a leap year
        "1900-02-29T00:00:00Z", // centuries are not, unless divisible by 400
        "2024-04-31T00:00:00Z",
        "2024-01-01T24:00:00Z", // hour 24
        "2024-01-01T23:60:00Z",
        "2024-01-01T23:59:60Z", // leap second
        "0000-01-01T00:00:00Z", // year 0
        "0001-01-01T00:59:59+01:00", // year 0 in UTC
        "9999-12-31T23:00:00-01:00", // year 10000 in UTC
        "2024-01-01T00:00:00.Z", // fraction without digits
        "2024-01-01T00:00:00,5Z", // comma fraction
        "2024-01-01T00:00:00+01", // hours-only offset
        "2024-01-01T00:00:00+1:00",
        "2024-01-01T00:00:00+24:00",
        "2024-01-01T00:00:00+01:60",
        "2024-01-01T00:00:00+01:00:00",
        "2024-01-01T00:00:00ZZ",
        "2024-01-01T00:00:00Z ", // white space around
        " 2024-01-01T00:00:00Z",
        std::string("2024-01-01T00:00:00Z\0", 21),
        "garbage",
    };
    for (const auto& text : rejected)
        EXPECT_EQ(Iso8601::parse(text), std::nullopt) << '"' << text << '"';
}

// Without the second argument both forms parse, as the tables above show; required and forbidden
// each refuse one of them.
TEST(Iso8601, FractionalSecondsCanBeRequiredOrForbidden)
{
    using Fraction = Iso8601::FractionalSeconds;
    const std::string whole = "2024-01-02T03:04:05Z";
    const std::string fractional = "2024-01-02T03:04:05.500Z";
    EXPECT_TRUE(Iso8601::parse(fractional, Fraction::required));
    EXPECT_EQ(Iso8601::parse(whole, Fraction::required), std::nullopt);
    EXPECT_TRUE(Iso8601::parse(whole, Fraction::forbidden));
    EXPECT_EQ(Iso8601::parse(fractional, Fraction::forbidden), std::nullopt);
}

TEST(Iso8601, RoundTripsAndAgreesWithGLib)
{
    // Times across the whole four-digit-year range, an odd step apart so that every
    // field takes many values.
    constexpr std::int64_t first = -62135596800000;
    constexpr std::int64_t last = 253402300799999;
    // The division gives 63,069,737,677 ms, just under 730 days, so the loop makes 5004 passes and
    // ends slightly short of the last moment.
    constexpr std::int64_t step = (last - first) / 5003;
    for (std::int64_t sinceEpoch = first; sinceEpoch <= last; sinceEpoch += step) {
        Iso8601::Time time = atMilliseconds(sinceEpoch);
        std::string fractional = Iso8601::formatWithFractionalSeconds(time);
        EXPECT_EQ(Iso8601::parse(fractional), time) << fractional;
        std::string whole = Iso8601::format(time);
        // The whole-second text has lost its milliseconds, so it is compared with the time rounded
        // down; floor keeps this right before 1970, where a cast would round up.
        EXPECT_EQ(Iso8601::parse(whole), floor<seconds>(time)) << whole;

        // GLib's own reader, as an independent check of the calendar arithmetic.
        GDateTime* reference = g_date_time_new_from_iso8601(fractional.c_str(), nullptr);
        // GLib returns null for text it cannot read, and the calls below need a real object.
        ASSERT_NE(reference, nullptr) << fractional;
        // The microseconds count forwards from the second even before 1970: for -1 ms this is -1 *
        // 1000 + 999 = -1.
        EXPECT_EQ(g_date_time_to_unix(reference) * 1000 + g_date_time_get_microsecond(reference) / 1000, sinceEpoch)
            << fractional;
        // The reader returned a reference that this loop owns, so each pass has to release it.
        g_date_time_unref(reference);
    }
}
