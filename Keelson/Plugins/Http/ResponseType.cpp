/*
 * Converts between ResponseType and its text, with rawValue as the one place for the spellings,
 * which the exact lookup compares against and the lenient one reaches after lower-casing.
 */
#include "Keelson/Plugins/Http/ResponseType.h"

#include "Platform/Text/UnicodeText.h"

#include <array>

namespace keelson {

namespace {

// The lookup tries only the types listed here, so a new enumerator must be added here as well as
// to rawValue.
constexpr std::array<ResponseType, 5> allTypes{ResponseType::arraybuffer, ResponseType::blob, ResponseType::document,
                                               ResponseType::json, ResponseType::text};

} // namespace

std::string_view rawValue(ResponseType type)
{
    switch (type) {
    case ResponseType::arraybuffer:
        return "arraybuffer";
    case ResponseType::blob:
        return "blob";
    case ResponseType::document:
        return "document";
    case ResponseType::json:
        return "json";
    case ResponseType::text:
        // Leaves the switch for the final return, which gives every path a value.
        break;
    }
    return "text";
}

std::optional<ResponseType> responseTypeWithRawValue(std::string_view text)
{
    for (ResponseType type : allTypes)
        if (rawValue(type) == text)
            return type;
    return std::nullopt;
}

ResponseType responseTypeFrom(const std::optional<std::string>& text)
{
    if (!text)
        return ResponseType::text;
    // "JSON" gives json; "xml" matches nothing and gives text.
    return responseTypeWithRawValue(platform::asciiLowercase(*text)).value_or(ResponseType::text);
}

} // namespace keelson
