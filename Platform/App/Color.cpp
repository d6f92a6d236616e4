/*
 * Turns hexadecimal colour text into channels by gathering the digits into one 32-bit number and
 * cutting a byte out for each channel.
 */
#include "Platform/App/Color.h"

#include "Platform/Text/UnicodeText.h"

#include <glib.h>

#include <cstdint>
#include <string>

namespace platform {

namespace {

// For 0xFF8000 and shift 8 the byte is 0x80, giving 128 / 255, about 0.5.
double channel(std::uint32_t value, int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; }

} // namespace

std::optional<Color> Color::fromHexText(std::string_view text)
{
    std::string digits;
    for (char c : trimWhitespaceAndNewlines(text))
        if (c != '#')
            digits += c;

    std::uint32_t value = 0;
    std::size_t read = 0;
    // At most 8 digits can matter: any longer text fails on its length below.
    for (; read < digits.size() && read < 8 && g_ascii_isxdigit(digits[read]); ++read)
        value = value << 4 | static_cast<std::uint32_t>(g_ascii_xdigit_value(digits[read]));
    if (read == 0)
        return std::nullopt;

    // The length counts characters that were not read as digits too: "12345G" reads as 0x12345 but
    // has 6 characters, so its channels are 0x01, 0x23 and 0x45.
    switch (characterCount(digits)) {
    case 6:
        return Color{channel(value, 16), channel(value, 8), channel(value, 0), 1.0};
    case 8:
        return Color{channel(value, 24), channel(value, 16), channel(value, 8), channel(value, 0)};
    default:
        return std::nullopt;
    }
}

} // namespace platform
