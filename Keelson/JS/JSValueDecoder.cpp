/*
 * Turns one JS value into a typed leaf (text, boolean, number, date or bytes), or throws a
 * CodingError that carries the path it was given. The header's templates walk the tree, deal with
 * null and pick the function here that suits the member's type. Integers are taken through an
 * exact boxed number and a range check, while float and double go through a double. Dates and
 * bytes branch on the strategies in options_, which decoding only reads. A byte array leads back
 * into the header's element loop, which is why that path is mutable.
 */
#include "Keelson/JS/JSValueDecoder.h"

#include "Platform/Text/Base64.h"
#include "Platform/Text/Iso8601.h"

#include <cmath>
#include <utility>

namespace keelson {

namespace {

using Kind = CodingError::Kind;

[[noreturn]] void fail(Kind kind, const CodingPath& path, std::string message)
{
    throw CodingError(kind, path, std::move(message));
}

[[noreturn]] void failTypeMismatch(const JSValue& value, std::string_view typeName, const CodingPath& path)
{
    fail(Kind::typeMismatch, path, describeJSValue(value) + " was unable to be cast to " + std::string(typeName) + ".");
}

// Date strategies that read a text or a number report the wrong kind of value here, as
// dataCorrupted; only deferredToDate answers with typeMismatch.
[[noreturn]] void failNotInFormat(const JSValue& value, std::string_view expected, const CodingPath& path)
{
    fail(Kind::dataCorrupted, path,
         describeJSValue(value) + " was not in the format expected for " + std::string(expected));
}

[[noreturn]] void failDoesNotFit(const JSValue& value, std::string_view typeName, const CodingPath& path)
{
    fail(Kind::dataCorrupted, path,
         "Parsed JSON number <" + describeJSValue(value) + "> does not fit in " + std::string(typeName) + ".");
}

// Any of the numeric kinds as the boxed number, which holds each of them exactly.
std::optional<JSNumber> numberOf(const JSValue& value)
{
    if (auto* number = value.as<JSNumber>())
        return *number;
    // Integers are boxed directly instead of going through numericValue, because a double cannot
    // hold, for example, 2^53 + 1.
    if (auto* number = value.as<std::int64_t>())
        return JSNumber(*number);
    if (auto number = value.numericValue())
        return JSNumber(*number);
    return std::nullopt;
}

// The number as an Integer (std::int64_t or std::uint64_t) when it is a whole number in [min, max].
template <typename Integer>
std::optional<Integer> wholeNumberWithin(const JSNumber& number, Integer min, Integer max)
{
    auto integer = std::visit(
        [](auto n) -> std::optional<Integer> {
            if constexpr (std::is_same_v<decltype(n), double>) {
                // Integer holds the whole numbers in [lowest, 2^digits), both ends exact as doubles.
                constexpr double end =
                    2.0 * static_cast<double>(Integer{1} << (std::numeric_limits<Integer>::digits - 1));
                constexpr double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
                // For std::int64_t digits is 63, so end is 2 * 2^62 = 2^63: -2^63 passes and 2^63
                // is refused, as is 2.5, whose trunc is 2. The bound is end and not max because
                // max, 2^63 - 1, would itself round up to 2^63 as a double. All of this must
                // precede the cast, since converting an out-of-range double to an integer is
                // undefined.
                if (!std::isfinite(n) || std::trunc(n) != n || n < lowest || n >= end)
                    return std::nullopt;
                return static_cast<Integer>(n);
            } else {
                // in_range compares by value across signedness, so -1 asked for as std::uint64_t
                // is refused instead of wrapping to 2^64 - 1.
                if (!std::in_range<Integer>(n))
                    return std::nullopt;
                return static_cast<Integer>(n);
            }
        },
        number.storage());
    // The storage checks above only cover the 64-bit type; this applies the member's own range.
    // With a max of 127, the number 200 gets this far and is refused here.
    if (integer && *integer >= min && *integer <= max)
        return integer;
    return std::nullopt;
}

// Keeps two failures apart: a value that is no number at all is a typeMismatch, while a number
// with a fraction or outside [min, max] is dataCorrupted.
template <typename Integer>
Integer decodeInteger(const JSValue& value, const CodingPath& path, Integer min, Integer max, std::string_view typeName)
{
    auto number = numberOf(value);
    if (!number)
        failTypeMismatch(value, typeName, path);
    if (auto integer = wholeNumberWithin(*number, min, max))
        return *integer;
    failDoesNotFit(value, typeName, path);
}

double decodeFloatingPoint(const NonConformingFloatDecodingStrategy& strategy, const JSValue& value,
                           const CodingPath& path, std::string_view typeName)
{
    using Strategy = NonConformingFloatDecodingStrategy::Kind;
    if (auto number = value.numericValue()) {
        // A number that is already infinite or NaN passes only under the deferred strategy.
        // convertFromString refuses it as well, since that strategy accepts only the agreed texts
        // below.
        if (!std::isfinite(*number) && strategy.kind != Strategy::deferred)
            fail(Kind::dataCorrupted, path, describeJSValue(value) + " is a non-conforming floating point number");
        return *number;
    }
    // The texts must match exactly. Any other text, or any text under another strategy, falls
    // through to the type mismatch, so "1.5" is never parsed as a number.
    if (auto* text = value.as<std::string>(); text && strategy.kind == Strategy::convertFromString) {
        if (*text == strategy.texts.positiveInfinity)
            return std::numeric_limits<double>::infinity();
        if (*text == strategy.texts.negativeInfinity)
            return -std::numeric_limits<double>::infinity();
        if (*text == strategy.texts.nan)
            return std::numeric_limits<double>::quiet_NaN();
    }
    failTypeMismatch(value, typeName, path);
}

} // namespace

// decodeValue calls this before it chooses a decoder, so the leaf functions here are not handed a
// null by it.
void JSValueDecoder::throwValueNotFound(std::string_view typeName, const CodingPath& path)
{
    fail(Kind::valueNotFound, path, "Expected " + std::string(typeName) + " value but found null instead.");
}

// decodeField has already pushed the missing key, so path ends with the key itself and not with
// the object that lacks it.
void JSValueDecoder::throwKeyNotFound(std::string_view key, const CodingPath& path)
{
    fail(Kind::keyNotFound, path, "No value associated with key \"" + std::string(key) + "\".");
}

std::string JSValueDecoder::decodeString(const JSValue& value, const CodingPath& path) const
{
    if (auto* text = value.as<std::string>())
        return *text;
    failTypeMismatch(value, "String", path);
}

bool JSValueDecoder::decodeBool(const JSValue& value, const CodingPath& path) const
{
    if (auto* flag = value.as<bool>())
        return *flag;
    failTypeMismatch(value, "Bool", path);
}

// Serves every signed width. The header passes the limits of the member's type, which is what
// makes its cast back to that type lossless.
std::int64_t JSValueDecoder::decodeSigned(const JSValue& value, const CodingPath& path, std::int64_t min,
                                          std::int64_t max, std::string_view typeName) const
{
    return decodeInteger(value, path, min, max, typeName);
}

// The lower bound is fixed at zero, so negative numbers fail as not fitting.
std::uint64_t JSValueDecoder::decodeUnsigned(const JSValue& value, const CodingPath& path, std::uint64_t max,
                                             std::string_view typeName) const
{
    return decodeInteger(value, path, std::uint64_t{0}, max, typeName);
}

double JSValueDecoder::decodeDouble(const JSValue& value, const CodingPath& path) const
{
    return decodeFloatingPoint(options_.nonConformingStrategy, value, path, "Double");
}

float JSValueDecoder::decodeFloat(const JSValue& value, const CodingPath& path) const
{
    double number = decodeFloatingPoint(options_.nonConformingStrategy, value, path, "Float");
    // Only finite numbers are checked, because an infinity or NaN that got here was already
    // admitted by the strategy. 1e39 lies above the largest float, about 3.4e38, and is refused
    // instead of being cast out of range; 0.1 merely rounds to the nearest float.
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max())
        failDoesNotFit(value, "Float", path);
    return static_cast<float>(number);
}

JSDate JSValueDecoder::decodeDate(const JSValue& value, const CodingPath& path) const
{
    using Strategy = DateDecodingStrategy::Kind;
    const auto& strategy = options_.dateStrategy;
    // Shared by both epoch strategies, so the year range is checked on seconds after any scaling:
    // 1500 milliseconds arrive here as 1.5.
    auto fromSeconds = [&](double seconds) {
        JSDate date{std::chrono::duration<double>(seconds)};
        if (!isWithinISO8601Years(date))
            failNotInFormat(value, "Date", path);
        return date;
    };
    // Returns a reference to the text held in value, not a copy, so it must not be used beyond the
    // life of value.
    auto text = [&]() -> const std::string& {
        if (auto* content = value.as<std::string>())
            return *content;
        failNotInFormat(value, "String", path);
    };
    auto number = [&] {
        if (auto content = value.numericValue())
            return *content;
        failNotInFormat(value, "Double", path);
    };

    switch (strategy.kind) {
    case Strategy::deferredToDate:
        if (auto* date = value.as<JSDate>())
            return *date;
        failTypeMismatch(value, "Date", path);
    case Strategy::secondsSince1970:
        return fromSeconds(number());
    case Strategy::millisecondsSince1970:
        return fromSeconds(number() / 1000.0);
    case Strategy::iso8601:
        if (auto time = platform::Iso8601::parse(text()))
            return JSDate{time->time_since_epoch()};
        failNotInFormat(value, "Date", path);
    case Strategy::formatted: {
        // Read before the hook runs, so that this failure's path is not taken for the hook's.
        const std::string& formatted = text();
        // An empty result means the formatter did not accept the text. That failure is thrown
        // after runCodingHook has returned, so it too carries this decoder's path.
        if (auto date = runCodingHook(path, [&] { return strategy.formatter(formatted); }))
            return *date;
        failNotInFormat(value, "Date", path);
    }
    // Leaves the switch for the shared return below, where the hook receives the value
    // unconverted, whatever its kind.
    case Strategy::custom:
        break;
    }
    return runCodingHook(path, [&] { return strategy.hook(value); });
}

platform::Bytes JSValueDecoder::decodeData(const JSValue& value, CodingPath& path) const
{
    using Strategy = DataDecodingStrategy::Kind;
    const auto& strategy = options_.dataStrategy;
    switch (strategy.kind) {
    case Strategy::base64:
        // A value that is not a text fails inside decodeString as a typeMismatch; only a text that
        // does not decode reaches the dataCorrupted failure below.
        if (auto bytes = platform::Base64::decode(decodeString(value, path)))
            return std::move(*bytes);
        fail(Kind::dataCorrupted, path, "Encountered Data is not valid Base64.");
    case Strategy::deferredToData:
        // Reads an array of numbers. Each element is decoded with its index on path, so a bad byte
        // is reported at its position.
        return decodeElements<platform::Bytes>(value, path);
    case Strategy::custom:
        break;
    }
    return runCodingHook(path, [&] { return strategy.hook(value); });
}

// The result refers into value, so callers can walk the members without copying the object, but
// only while value lives.
const JSObject& JSValueDecoder::objectOf(const JSValue& value, const CodingPath& path) const
{
    if (auto* object = value.as<JSObject>())
        return *object;
    failTypeMismatch(value, coding::objectTypeName, path);
}

const JSArray& JSValueDecoder::arrayOf(const JSValue& value, const CodingPath& path) const
{
    if (auto* array = value.as<JSArray>())
        return *array;
    failTypeMismatch(value, coding::arrayTypeName, path);
}

} // namespace keelson
