#pragma once

// A colour as the web view and its window take it: channels from 0 to 1.

#include <optional>
#include <string_view>

namespace platform {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // "#RRGGBB" or "#RRGGBBAA" (white space and line breaks around it and every "#"
    // ignored). The hexadecimal number is read up to its first non-hex digit, but
    // the length of the whole text decides the layout: 6 characters are RGB with
    // alpha 1, 8 are RGBA; any other length, or no hex digit at the start, fails.
    static std::optional<Color> fromHexText(std::string_view text);

    bool operator==(const Color&) const = default;
};

} // namespace platform
