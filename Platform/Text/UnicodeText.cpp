/*
 * Measures, cuts, trims, checks and lower-cases UTF-8 text held in string views. Counting and
 * cutting look only at which bytes begin a character, so they work on invalid text too. Trimming
 * decodes the characters at both ends and stops at the first one that is invalid or not white
 * space. The views returned point into the caller's text.
 */
#include "Platform/Text/UnicodeText.h"

#include "Platform/Base/GObjectPtr.h"

#include <glib.h>

namespace platform {

namespace {

// UTF-8 continuation bytes are 10xxxxxx; every other byte begins a character.
bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// GLib's white space lacks the vertical tab and NEL.
bool isWhitespaceOrNewline(gunichar character)
{
    return character == 0x0B || character == 0x85 || g_unichar_isspace(character);
}

// The code point starting at `offset` and its length in bytes; 0 when the bytes
// there are no valid UTF-8 character.
std::size_t decodeAt(std::string_view text, std::size_t offset, gunichar& character)
{
    const char* start = text.data() + offset;
    gssize available = static_cast<gssize>(text.size() - offset);
    character = g_utf8_get_char_validated(start, available);
    if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2))
        return 0;
    // The length is taken from the first byte alone, which is sound only because the character has
    // just been validated.
    return static_cast<std::size_t>(g_utf8_next_char(start) - start);
}

} // namespace

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (char byte : text)
        if (!isContinuationByte(byte))
            ++count;
    return count;
}

std::string_view prefixOfCharacters(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        if (isContinuationByte(text[offset]))
            continue;
        // The cut falls where the next character begins, which keeps all bytes of the last one:
        // two characters of "aéb" end at offset 3.
        if (seen == count)
            return text.substr(0, offset);
        ++seen;
    }
    return text;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text)
{
    gunichar character = 0;
    while (!text.empty()) {
        std::size_t length = decodeAt(text, 0, character);
        if (length == 0 || !isWhitespaceOrNewline(character))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over continuation bytes to the byte that begins the last character.
        while (start > 0 && isContinuationByte(text[start]))
            --start;
        std::size_t length = decodeAt(text, start, character);
        // The character must reach exactly to the end. A space followed by a stray continuation
        // byte decodes to length 1 of 2, so trimming stops.
        if (length != text.size() - start || !isWhitespaceOrNewline(character))
            break;
        text.remove_suffix(length);
    }
    return text;
}

bool isUtf8(std::string_view text)
{
    while (!text.empty()) {
        const char* end = nullptr;
        if (g_utf8_validate_len(text.data(), text.size(), &end))
            return true;
        // The validator also stops at a NUL, so a stop there only ends one piece: "a\0b" is
        // checked as "a" and then "b". A stop at any other byte is invalid UTF-8.
        if (*end != '\0')
            return false;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    }
    return true;
}

bool isNulFreeUtf8(std::string_view text) { return g_utf8_validate_len(text.data(), text.size(), nullptr); }

std::string asciiLowercase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = g_ascii_tolower(c);
    return lower;
}

std::string unicodeLowercase(std::string_view text)
{
    // The length is passed because a view need not end in NUL. The lower-cased text can differ
    // from the original in its number of bytes.
    GlibText lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
    return lower.get();
}

} // namespace platform
