#include "Platform/Text/JsonNumber.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <string>

namespace platform {

std::optional<JsonNumber> readJsonNumber(std::string_view literal)
{
    const char* begin = literal.data();
    const char* end = begin + literal.size();
    if (literal.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t integer;
        if (std::from_chars(begin, end, integer).ec == std::errc())
            return integer;
        std::uint64_t unsignedInteger;
        if (!literal.starts_with('-') && std::from_chars(begin, end, unsignedInteger).ec == std::errc())
            return unsignedInteger;
    }
    double number;
    if (std::from_chars(begin, end, number).ec == std::errc())
        return number;
    // Out of range either way: the locale-independent strtod tells which, giving
    // a signed zero for too small and infinity for too large.
    number = g_ascii_strtod(std::string(literal).c_str(), nullptr);
    if (std::isinf(number))
        return std::nullopt;
    return number;
}

} // namespace platform
