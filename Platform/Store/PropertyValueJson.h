#pragma once

// PropertyValue to and from JSON text.
//
// The mapping, chosen so that every value comes back as the same kind:
// - text, boolean, array and dictionary are the JSON string, true/false, array, object;
// - an integer is a JSON integer; a real is always written with a fraction or an
//   exponent ("1.0", "1e300"), so it reads back as a real;
// - a JSON integer outside the 64-bit signed range reads as a real (rounded, as
//   JavaScript would read it), never as a wrapped integer; reals read correctly
//   rounded, a number too small for a real reads as zero, one too large fails;
// - bytes are the object {"$data": "<base64>"}; so that no dictionary can pass for
//   bytes, a dictionary key beginning with "$" is written with one more "$" in front
//   and reads back with it stripped. Any other object key with a single leading "$"
//   is reserved and rejected;
// - JSON null has no PropertyValue kind and is rejected.
// Nesting deeper than maximumJsonNesting (arrays and objects, bytes objects
// included) is rejected both ways, so whatever is written can be read back.

#include "Platform/Base/Error.h"
#include "Platform/Base/Result.h"
#include "Platform/Store/PropertyValue.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int maximumJsonNesting = 512;

// Error.domain of every failure here is "platform.json"; Error.code is one of these.
enum class PropertyValueJsonError : long {
    syntax = 1, // not JSON, truncated, not valid UTF-8, or a number too large
    tooDeep, // nesting beyond maximumJsonNesting
    nullValue, // JSON null
    reservedKey, // a "$" key other than a lone "$data"
    malformedBytes, // a "$data" object that is not one base64 text
    notRepresentable, // writing: a real that is not finite, text that is not UTF-8
};

struct JsonReadError : Error {
    std::size_t offset = 0; // byte offset in the text where reading failed
};

Result<PropertyValue, JsonReadError> propertyValueFromJson(std::string_view text);
Result<std::string> jsonFromPropertyValue(const PropertyValue& value);
// The same text as for a PropertyValue holding the dictionary, without copying it into one.
Result<std::string> jsonFromPropertyDictionary(const PropertyDictionary& dictionary);

} // namespace platform
