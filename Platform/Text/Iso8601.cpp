/*
 * Converts between millisecond UTC times and their text. Both format functions share formatFields,
 * which splits a time into calendar day and clock. parse moves one Scanner from left to right
 * through the date and clock fields, an optional fraction and the zone, and gives up at the first
 * part that does not fit. The ranges of date and clock are checked once the whole text has been
 * read, and the offset is then taken off to reach UTC.
 */
#include "Platform/Text/Iso8601.h"

#include <array>
#include <cstdio>
#include <utility>

namespace platform {

namespace {

using namespace std::chrono;

// Reads the fixed-width decimal field at the cursor; nullopt unless all digits.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::optional<int> digits(std::size_t count)
    {
        // position_ never passes the end, so this subtraction cannot wrap.
        if (text_.size() - position_ < count)
            return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text_[position_ + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // The cursor moves only after all digits are read, so a failed read leaves it in place.
        position_ += count;
        return value;
    }

    bool skip(char expected)
    {
        if (atEnd() || text_[position_] != expected)
            return false;
        ++position_;
        return true;
    }

    bool atDigit() const { return !atEnd() && text_[position_] >= '0' && text_[position_] <= '9'; }
    bool atEnd() const { return position_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// The digits after ".": the milliseconds; further digits are read and dropped.
std::optional<milliseconds> scanFraction(Scanner& scanner)
{
    if (!scanner.atDigit())
        return std::nullopt;
    // ".5" is 500 ms: the first three places, short ones filled with zeros.
    int millis = 0;
    // At least three rounds give the value its scale, and more follow while digits remain: ".1239"
    // builds 1, 12, 123, then reads the 9 without using it.
    for (int place = 0; place < 3 || scanner.atDigit(); ++place) {
        int digit = scanner.atDigit() ? *scanner.digits(1) : 0;
        if (place < 3)
            millis = millis * 10 + digit;
    }
    return milliseconds{millis};
}

// "Z", or "+hh:mm", "-hh:mm", "+hhmm", "-hhmm": the zone's offset east of UTC.
std::optional<minutes> scanZone(Scanner& scanner)
{
    if (scanner.skip('Z'))
        return minutes{0};
    int sign = scanner.skip('+') ? 1 : scanner.skip('-') ? -1 : 0;
    if (sign == 0)
        return std::nullopt;
    auto hoursPart = scanner.digits(2);
    // The colon is optional, so the result is ignored.
    scanner.skip(':');
    auto minutesPart = scanner.digits(2);
    if (!hoursPart || !minutesPart || *hoursPart > 23 || *minutesPart > 59)
        return std::nullopt;
    // The sign applies to hours and minutes together: "-05:30" is -330 minutes.
    return minutes{sign * (*hoursPart * 60 + *minutesPart)};
}

std::string formatFields(Iso8601::Time time, bool withFraction)
{
    // Rounding down, not towards zero, keeps the clock part non-negative before 1970: one
    // millisecond before the epoch is 1969-12-31 at 23:59:59.999.
    auto day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss clock{time - day};
    // With a four-digit year the text takes 19 characters, and the fraction 4 more, so the buffer
    // has room to spare.
    char text[40];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                               unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                               int(clock.minutes().count()), int(clock.seconds().count()));
    if (withFraction)
        length += std::snprintf(text + length, sizeof text - length, ".%03d", int(clock.subseconds().count()));
    return std::string(text, static_cast<std::size_t>(length)) + 'Z';
}

} // namespace

std::string Iso8601::format(Time time) { return formatFields(time, false); }

std::string Iso8601::formatWithFractionalSeconds(Time time) { return formatFields(time, true); }

std::optional<Iso8601::Time> Iso8601::parse(std::string_view text, FractionalSeconds fraction)
{
    Scanner scanner(text);
    // YYYY-MM-DDThh:mm:ss, each field with the separator that follows it.
    constexpr std::pair<std::size_t, char> layout[] = {{4, '-'}, {2, '-'}, {2, 'T'}, {2, ':'}, {2, ':'}, {2, '\0'}};
    std::array<int, 6> fields{};
    // The seconds field has '\0' for its separator, meaning none is read here, since either a
    // fraction or the zone may follow.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto value = scanner.digits(layout[i].first);
        if (!value || (layout[i].second != '\0' && !scanner.skip(layout[i].second)))
            return std::nullopt;
        fields[i] = *value;
    }
    auto [yearField, monthField, dayField, hourField, minuteField, secondField] = fields;

    milliseconds millis{0};
    bool hasFraction = scanner.skip('.');
    if (hasFraction) {
        auto scanned = scanFraction(scanner);
        if (!scanned)
            return std::nullopt;
        millis = *scanned;
    }
    // The presence of the point decides, not the value: "05.0Z" counts as having a fraction.
    if ((fraction == FractionalSeconds::required && !hasFraction) ||
        (fraction == FractionalSeconds::forbidden && hasFraction))
        return std::nullopt;

    auto offset = scanZone(scanner);
    // Anything left after the zone, even a space, makes the text invalid.
    if (!offset || !scanner.atEnd())
        return std::nullopt;

    // ok() refuses dates such as 2023-02-29 but accepts year 0, which therefore needs its own
    // test.
    year_month_day date{year{yearField}, month{unsigned(monthField)}, day{unsigned(dayField)}};
    if (yearField == 0 || !date.ok() || hourField > 23 || minuteField > 59 || secondField > 59)
        return std::nullopt;
    // The offset is east of UTC, so it is subtracted: 03:00+02:00 is 01:00 UTC. Midnight on
    // 0001-01-01 at +01:00 thus lands in year 0 and fails the range check below.
    Time time =
        Time{sys_days{date}} + hours{hourField} + minutes{minuteField} + seconds{secondField} + millis - *offset;
    // An offset can carry the first or last day past the years a text can hold.
    if (time < Time{sys_days{year{1} / January / 1}} || time >= Time{sys_days{year{10000} / January / 1}})
        return std::nullopt;
    return time;
}

} // namespace platform
