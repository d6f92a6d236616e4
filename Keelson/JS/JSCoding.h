#pragma once

// What the JS value encoder and decoder share: their error, the coding path it
// carries, the one text description of a JSValue that every message uses, and the
// ISO 8601 form of a date.

#include "Keelson/JS/JSValue.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace keelson {

// One step into a tree: an object member's key or an array element's index.
using CodingKey = std::variant<std::string, std::size_t>;
// From the root down to where a failure happened; empty for the root itself.
using CodingPath = std::vector<CodingKey>;

// Encoding and decoding fail by throwing this; nothing else is thrown for bad
// input. Code at the bridge boundary catches it and turns it into a rejection.
struct CodingError : std::exception {
    enum class Kind {
        typeMismatch, // the value is of another kind than the type needs
        valueNotFound, // null where the type does not take null
        keyNotFound, // an object lacks the member of a non-optional field
        dataCorrupted, // the kind is right but the value does not fit
        invalidValue, // the encoder cannot represent the value
    };

    CodingError(Kind kind, CodingPath codingPath, std::string debugDescription)
        : kind(kind), codingPath(std::move(codingPath)), debugDescription(std::move(debugDescription))
    {
    }

    const char* what() const noexcept override { return debugDescription.c_str(); }

    Kind kind;
    // For keyNotFound the path ends with the missing key.
    CodingPath codingPath;
    std::string debugDescription;
};

// A value's text in messages: a text is itself, a number its shortest decimal text
// ("1.5", "1", "1e+300", "inf", "nan"), a boolean "true" or "false", null "null", a
// date its ISO 8601 text (or "<seconds> seconds since 1970" outside the years that
// text can hold), arrays and objects their JSON text (with dates as ISO 8601 text
// and non-finite numbers as texts, which JSON has no other form for).
std::string describeJSValue(const JSValue& value);

// The date in the platform's default ISO 8601 form, whole seconds in UTC
// ("2024-01-31T12:00:00Z"); nullopt for a date that is not finite or lies outside
// the years 0001-9999.
std::optional<std::string> iso8601Text(JSDate date);
bool isWithinISO8601Years(JSDate date);

// The three texts that stand for the non-finite numbers when a strategy converts
// them to and from text.
struct NonConformingFloatTexts {
    std::string positiveInfinity;
    std::string negativeInfinity;
    std::string nan;
};

// Runs a caller's custom coding hook. A CodingError it throws describes a place
// inside the value it was given, so its path is made to start at that value's path.
template <typename Hook>
auto runCodingHook(const CodingPath& path, Hook&& hook)
{
    try {
        return hook();
    } catch (CodingError& error) {
        error.codingPath.insert(error.codingPath.begin(), path.begin(), path.end());
        throw;
    }
}

} // namespace keelson
