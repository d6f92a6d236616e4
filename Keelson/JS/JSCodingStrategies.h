#pragma once

// The options of the JS value encoder and decoder. Each strategy is a kind plus the
// hook or texts that kind needs; build one with its factories:
//   DateEncodingStrategy::iso8601(), DataDecodingStrategy::custom(hook),
//   NonConformingFloatEncodingStrategy::convertToString({"Infinity", "-Infinity", "NaN"}).
// A custom hook may throw CodingError, with a path relative to the value it was given.

#include "Keelson/JS/JSCoding.h"
#include "Keelson/JS/JSValue.h"
#include "Platform/Store/PropertyValue.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

// Whether an absent optional is written as null or left out of its object. Array
// elements are always written, as null, so the other elements keep their indices.
enum class OptionalEncodingStrategy { explicitNulls, undefined };

template <typename Formatter, typename Custom>
struct DateCodingStrategy {
    enum class Kind {
        deferredToDate, // the date kind of JSValue
        secondsSince1970, // a double
        millisecondsSince1970, // a double
        iso8601, // the platform's default ISO 8601 text
        formatted, // text through the formatter
        custom, // the hook decides
    };
    Kind kind = Kind::deferredToDate;
    Formatter formatter;
    Custom hook;

    static DateCodingStrategy deferredToDate() { return {}; }
    static DateCodingStrategy secondsSince1970() { return {Kind::secondsSince1970}; }
    static DateCodingStrategy millisecondsSince1970() { return {Kind::millisecondsSince1970}; }
    static DateCodingStrategy iso8601() { return {Kind::iso8601}; }
    static DateCodingStrategy formatted(Formatter formatter) { return {Kind::formatted, std::move(formatter)}; }
    static DateCodingStrategy custom(Custom hook) { return {Kind::custom, {}, std::move(hook)}; }
};

// The formatter of a decoding strategy answers nullopt for a text it cannot read.
using DateEncodingStrategy = DateCodingStrategy<std::function<std::string(JSDate)>, std::function<JSValue(JSDate)>>;
using DateDecodingStrategy =
    DateCodingStrategy<std::function<std::optional<JSDate>(std::string_view)>, std::function<JSDate(const JSValue&)>>;

template <typename Custom>
struct DataCodingStrategy {
    enum class Kind {
        base64, // base64 text
        deferredToData, // an array of the byte values, as numbers
        custom, // the hook decides
    };
    Kind kind = Kind::base64;
    Custom hook;

    static DataCodingStrategy base64() { return {}; }
    static DataCodingStrategy deferredToData() { return {Kind::deferredToData}; }
    static DataCodingStrategy custom(Custom hook) { return {Kind::custom, std::move(hook)}; }
};

using DataEncodingStrategy = DataCodingStrategy<std::function<JSValue(const platform::Bytes&)>>;
using DataDecodingStrategy = DataCodingStrategy<std::function<platform::Bytes(const JSValue&)>>;

// What becomes of an infinite or not-a-number float or double when encoding.
struct NonConformingFloatEncodingStrategy {
    enum class Kind { throwError, convertToString, deferred };
    Kind kind = Kind::throwError;
    NonConformingFloatTexts texts; // for convertToString

    static NonConformingFloatEncodingStrategy throwError() { return {}; }
    static NonConformingFloatEncodingStrategy convertToString(NonConformingFloatTexts texts)
    {
        return {Kind::convertToString, std::move(texts)};
    }
    static NonConformingFloatEncodingStrategy deferred() { return {Kind::deferred}; }
};

// Whether a float or double may be decoded from a non-finite number (deferred) or
// from one of the texts (convertFromString). Under throwError and convertFromString
// a non-finite number fails.
struct NonConformingFloatDecodingStrategy {
    enum class Kind { throwError, convertFromString, deferred };
    Kind kind = Kind::throwError;
    NonConformingFloatTexts texts; // for convertFromString

    static NonConformingFloatDecodingStrategy throwError() { return {}; }
    static NonConformingFloatDecodingStrategy convertFromString(NonConformingFloatTexts texts)
    {
        return {Kind::convertFromString, std::move(texts)};
    }
    static NonConformingFloatDecodingStrategy deferred() { return {Kind::deferred}; }
};

} // namespace keelson
