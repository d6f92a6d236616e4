#pragma once

// JSON text in and out of JSValue, streamed through RapidJSON's SAX reader and
// writer: no intermediate document.

#include "Keelson/JS/JSValue.h"
#include "Platform/Base/Result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace keelson {

// The error domain of JSON text that does not read or write.
inline const std::string JSONErrorDomain = "keelson.JSON";

// Deeper documents are refused rather than risking the stack of whoever walks them.
inline constexpr int maxJSONNestingDepth = 512;

// What went wrong and the byte offset where.
struct JSONParseError {
    std::string message;
    std::size_t offset = 0;
};

// Numbers arrive as JSNumber (integral ones exact), objects keep their text order,
// and of a key given twice the last value wins.
platform::Result<JSValue, JSONParseError> parseJSON(std::string_view text);

struct JSONWriteOptions {
    // Dates have no JSON form; by default writing one fails, as does a non-finite number.
    bool datesAsISO8601 = false;
};

// The text, or why the value has none.
platform::Result<std::string, std::string> writeJSON(const JSValue& value, const JSONWriteOptions& options = {});

} // namespace keelson
