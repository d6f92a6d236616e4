/*
 * Builds the text that messages show for a JSValue, and the ISO 8601 form of dates.
 * describeJSValue picks a Describer overload by the stored kind: scalars are formatted directly,
 * while containers are first copied by printable and then written as JSON. printable calls back
 * into describeJSValue only for non-finite numbers, so the two do not recurse without end.
 */
#include "Keelson/JS/JSCoding.h"

#include "Keelson/JS/JSONText.h"
#include "Platform/Text/Iso8601.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace keelson {

namespace {

using namespace std::chrono;

// The span of times an ISO 8601 text of four-digit years can hold.
constexpr double firstISO8601Second = duration<double>(sys_days{year{1} / January / 1}.time_since_epoch()).count();
// Exclusive bound: the last half second of year 9999 is still inside, the first instant of year
// 10000 is not.
constexpr double endISO8601Second = duration<double>(sys_days{year{10000} / January / 1}.time_since_epoch()).count();

template <typename Number>
std::string shortestText(Number number)
{
    char buffer[64];
    auto [end, status] = std::to_chars(buffer, buffer + sizeof buffer, number);
    // to_chars writes no terminating null, so the text is bounded by the returned end pointer.
    return std::string(buffer, end);
}

std::string describeNumber(const JSNumber& number)
{
    return std::visit([](auto value) { return shortestText(value); }, number.storage());
}

std::string describeDate(JSDate date)
{
    if (auto text = iso8601Text(date))
        return *text;
    return shortestText(date.sinceEpoch.count()) + " seconds since 1970";
}

// A value that is no number counts as finite, so printable turns only infinities and NaN into text
// here.
bool isFiniteNumber(const JSValue& value)
{
    auto number = value.numericValue();
    return !number || std::isfinite(*number);
}

// A copy JSON text can be written from: dates and non-finite numbers become their texts.
JSValue printable(const JSValue& value)
{
    if (auto* date = value.as<JSDate>())
        return describeDate(*date);
    if (!isFiniteNumber(value))
        return describeJSValue(value);
    if (auto* array = value.as<JSArray>()) {
        JSArray copy;
        copy.reserve(array->size());
        for (const auto& element : *array)
            copy.push_back(printable(element));
        return copy;
    }
    if (auto* object = value.as<JSObject>()) {
        JSObject::Members copy;
        copy.reserve(object->size());
        for (const auto& [key, member] : *object)
            copy.emplace_back(key, printable(member));
        return JSObject(std::move(copy));
    }
    // Texts, booleans, null and finite numbers stay as they are, which keeps numbers unquoted in
    // the JSON.
    return value;
}

struct Describer {
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(std::int64_t number) const { return shortestText(number); }
    std::string operator()(float number) const { return shortestText(number); }
    std::string operator()(double number) const { return shortestText(number); }
    std::string operator()(const JSNumber& number) const { return describeNumber(number); }
    std::string operator()(const JSDate& date) const { return describeDate(date); }
    std::string operator()(const JSNull&) const { return "null"; }
    std::string operator()(const JSArray& array) const { return containerText(array); }
    std::string operator()(const JSObject& object) const { return containerText(object); }

    template <typename Container>
    std::string containerText(const Container& container) const
    {
        // A failed write yields its error in angle brackets, so a message still gets some text for
        // the container.
        auto written = writeJSON(printable(JSValue(container)));
        return written ? *written : "<" + written.error() + ">";
    }
};

} // namespace

std::string describeJSValue(const JSValue& value) { return std::visit(Describer{}, value.storage()); }

bool isWithinISO8601Years(JSDate date)
{
    double seconds = date.sinceEpoch.count();
    return std::isfinite(seconds) && seconds >= firstISO8601Second && seconds < endISO8601Second;
}

std::optional<std::string> iso8601Text(JSDate date)
{
    // This has to precede the cast below, because converting a non-finite or too large double to
    // an integer is undefined.
    if (!isWithinISO8601Years(date))
        return std::nullopt;
    // Floor rounds towards the past on both sides of 1970: -0.0005 seconds becomes -1 millisecond,
    // where the cast alone would give 0.
    auto milliseconds = static_cast<std::int64_t>(std::floor(date.sinceEpoch.count() * 1000.0));
    return platform::Iso8601::format(platform::Iso8601::Time{std::chrono::milliseconds{milliseconds}});
}

} // namespace keelson
