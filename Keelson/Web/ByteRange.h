#pragma once

// The "Range" request header as the asset handler reads it.

#include "Platform/Base/Result.h"

#include <cstdint>
#include <string_view>

namespace keelson {

// Inclusive bounds; `end` may lie past the file (it is not clamped).
struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

enum class ByteRangeProblem {
    malformed, // no "=" in the value
    overflow, // a bound does not fit in 64 bits
    unsatisfiable, // the end precedes the start, or the start lies at or past the end of the file
};

// "<unit>=<start>-<end>". A start that is not a whole decimal number (a leading "+"
// allowed) counts as 0; a missing or non-numeric end is the file's last byte. There
// is no suffix form: "bytes=-10" is bytes 0 to 10.
platform::Result<ByteRange, ByteRangeProblem> parseByteRange(std::string_view value, std::int64_t fileSize);

} // namespace keelson
