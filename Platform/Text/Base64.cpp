/*
 * Converts bytes to base64 text and back by packing three bytes, or four 6-bit digits, into the
 * low 24 bits of an integer. Both directions share one alphabet: encode() indexes it directly, and
 * decode() uses the reverse table built from it at compile time.
 */
#include "Platform/Text/Base64.h"

#include <array>

namespace platform {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Digit values run from 0 to 63, so 0xFF cannot clash with one. '=' gets it too.
constexpr std::uint8_t notInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable()
{
    std::array<std::uint8_t, 256> table{};
    table.fill(notInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

} // namespace

std::string Base64::encode(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" gives 0x4D616E, whose 6-bit digits 19, 22, 5 and 46 spell "TWFu".
        std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += alphabet[group >> 6 & 63];
        text += alphabet[group & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 0)
        return text;
    // Missing bytes count as zero: a lone "M" gives 0x4D0000, digits 19 and 16, hence "TQ==".
    std::uint32_t group = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += rest == 2 ? alphabet[group >> 6 & 63] : '=';
    text += '=';
    return text;
}

std::optional<Bytes> Base64::decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // The length is a nonzero multiple of four here, so size() - 2 is in range.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;

    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool lastGroup = i + 4 == text.size();
        std::size_t digits = lastGroup ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            // Padding in the wrong place ends up here: "A===" counts two as padding and fails on
            // the remaining '='.
            std::uint8_t value = decodeTable[static_cast<unsigned char>(text[i + k])];
            if (value == notInAlphabet)
                return std::nullopt;
            // Digits land at shifts 18, 12, 6 and 0. For "QQ==", 16 << 18 | 16 << 12 is 0x410000,
            // giving the single byte 0x41.
            group |= std::uint32_t{value} << (18 - 6 * k);
        }
        // The bits below the last whole byte must be zero: "QR==" is not "QQ==".
        if (lastGroup && (padding == 2 ? group & 0xFFFF : padding == 1 ? group & 0xFF : 0))
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (digits > 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (digits > 3)
            bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

} // namespace platform
