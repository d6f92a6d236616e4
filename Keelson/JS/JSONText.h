#pragma once

// JSON text in and out of JSValue, streamed through RapidJSON's SAX reader and
// writer: no intermediate document.

#include "Keelson/JS/JSValue.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

// The error domain of JSON text that does not read or write.
inline const std::string JSONErrorDomain = "keelson.JSON";

// Deeper documents are refused rather than risking the stack of whoever walks them.
inline constexpr int maxJSONNestingDepth = 512;

struct JSONParseResult {
    std::optional<JSValue> value;
    // Set when value is not: what went wrong and the byte offset where.
    std::string error;
    std::size_t errorOffset = 0;

    explicit operator bool() const { return value.has_value(); }
};

// Numbers arrive as JSNumber (integral ones exact), objects keep their text order,
// and of a key given twice the last value wins.
JSONParseResult parseJSON(std::string_view text);

struct JSONWriteResult {
    std::optional<std::string> text;
    std::string error;

    explicit operator bool() const { return text.has_value(); }
};

struct JSONWriteOptions {
    // Dates have no JSON form; by default writing one fails, as does a non-finite number.
    bool datesAsISO8601 = false;
};

JSONWriteResult writeJSON(const JSValue& value, const JSONWriteOptions& options = {});

} // namespace keelson
