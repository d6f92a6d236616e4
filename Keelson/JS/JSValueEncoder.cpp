/*
 * Encodes the leaves whose JS form depends on the options: floating-point numbers, dates, bytes
 * and an absent top-level optional. The header's templates walk records and containers and call in
 * here with the path so far, which ends up in any CodingError. Finite numbers pass straight
 * through, and the rest meet in one function that applies the non-finite strategy. Epoch dates are
 * encoded as doubles and so follow that strategy too.
 */
#include "Keelson/JS/JSValueEncoder.h"

#include "Platform/Text/Base64.h"

#include <cmath>

namespace keelson {

namespace {

// A float or double that the strategy has to decide about; encoded is its plain JS value.
JSValue encodeNonFinite(const NonConformingFloatEncodingStrategy& strategy, double number, JSValue encoded,
                        const CodingPath& path)
{
    using Kind = NonConformingFloatEncodingStrategy::Kind;
    switch (strategy.kind) {
    case Kind::deferred:
        return encoded;
    case Kind::convertToString:
        // NaN has to be tested first: NaN > 0 is false, so the line below would give it the
        // negative infinity text.
        if (std::isnan(number))
            return strategy.texts.nan;
        return number > 0 ? strategy.texts.positiveInfinity : strategy.texts.negativeInfinity;
    case Kind::throwError:
        break;
    }
    throw CodingError(CodingError::Kind::invalidValue, path,
                      "Unable to encode " + describeJSValue(encoded) + " to JSValue");
}

} // namespace

// Reached only for an empty optional passed to encode itself, hence the empty path. Empty members
// of an object are left out or become null in the header, and empty array elements become null.
JSValue JSValueEncoder::encodeAbsent() const
{
    if (options_.optionalStrategy == OptionalEncodingStrategy::undefined)
        throw CodingError(CodingError::Kind::invalidValue, {}, "undefined was unable to be encoded as a JSValue");
    return JSNull{};
}

JSValue JSValueEncoder::encodeFloat(float value, const CodingPath& path) const
{
    if (std::isfinite(value))
        return value;
    // The value goes in twice: widened to double for the NaN and sign tests, and as a JSValue made
    // from the float for the deferred result and the error text.
    return encodeNonFinite(options_.nonConformingFloatStrategy, value, value, path);
}

JSValue JSValueEncoder::encodeDouble(double value, const CodingPath& path) const
{
    if (std::isfinite(value))
        return value;
    return encodeNonFinite(options_.nonConformingFloatStrategy, value, value, path);
}

JSValue JSValueEncoder::encodeDate(JSDate date, const CodingPath& path) const
{
    using Kind = DateEncodingStrategy::Kind;
    const auto& strategy = options_.dateStrategy;
    switch (strategy.kind) {
    case Kind::deferredToDate:
        return date;
    case Kind::secondsSince1970:
        return encodeDouble(date.sinceEpoch.count(), path);
    case Kind::millisecondsSince1970:
        return encodeDouble(date.sinceEpoch.count() * 1000.0, path);
    case Kind::iso8601:
        // Not every date has an ISO 8601 text; an empty result becomes an invalidValue error at
        // this path.
        if (auto text = iso8601Text(date))
            return std::move(*text);
        throw CodingError(CodingError::Kind::invalidValue, path,
                          "Unable to encode " + describeJSValue(date) + " to JSValue");
    case Kind::formatted:
        return runCodingHook(path, [&] { return strategy.formatter(date); });
    case Kind::custom:
        break;
    }
    return runCodingHook(path, [&] { return strategy.hook(date); });
}

JSValue JSValueEncoder::encodeData(const platform::Bytes& bytes, CodingPath& path) const
{
    using Kind = DataEncodingStrategy::Kind;
    const auto& strategy = options_.dataStrategy;
    switch (strategy.kind) {
    case Kind::base64:
        return platform::Base64::encode(bytes);
    case Kind::deferredToData:
        // Yields an array with one number per byte, pushing each index onto path as it goes.
        return encodeElements(bytes, path);
    case Kind::custom:
        break;
    }
    return runCodingHook(path, [&] { return strategy.hook(bytes); });
}

} // namespace keelson
