// Colours from "#RRGGBB" / "#RRGGBBAA" texts.

#include "Platform/App/Color.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using platform::Color;

namespace platform {
void PrintTo(const Color& color, std::ostream* out)
{
    *out << "rgba(" << color.red << ", " << color.green << ", " << color.blue << ", " << color.alpha << ")";
}
} // namespace platform

namespace {

TEST(Color, HexTextsOfSixOrEightCharacters)
{
    struct Case {
        std::string text;
        std::optional<Color> expected;
    } cases[] = {
        {"#ff000080", Color{1, 0, 0, 128 / 255.0}},
        {"#FF0000", Color{1, 0, 0, 1}},
        {"0000ff", Color{0, 0, 1, 1}},
        {"  #00FF00\n", Color{0, 1, 0, 1}},
        {"\t#01020304\r\n", Color{1 / 255.0, 2 / 255.0, 3 / 255.0, 4 / 255.0}},
        {"##ff#0000", Color{1, 0, 0, 1}}, // every "#" goes
        {"\u00a0#ffffff\u2028", Color{1, 1, 1, 1}},
        // The number stops at the first non-hex digit; the length still decides.
        {"#12zz56", Color{0, 0, 0x12 / 255.0, 1}},
        {"#0x1234", Color{0, 0, 0, 1}},
        {"#fff", std::nullopt},
        {"#fffffff", std::nullopt},
        {"#fffffffff", std::nullopt},
        {"zz", std::nullopt},
        {"zzzzzz", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        // Inner white space stays: it ends the number, and counts in the length.
        {"ff 000", Color{0, 0, 1, 1}},
        // The length counts characters: five hex digits and an "é" are six.
        {"fffffé", Color{0x0f / 255.0, 1, 1, 1}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Color::fromHexText(text), expected) << '"' << text << '"';
}

} // namespace
