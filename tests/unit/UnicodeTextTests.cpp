// UTF-8 text measured, cut and trimmed by characters.

#include "Platform/Text/UnicodeText.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace {

TEST(UnicodeText, CountsAndCutsByCodePoints)
{
    struct Case {
        std::string text;
        std::size_t characters;
        std::size_t cutAt;
        std::string prefix;
    } cases[] = {
        {"", 0, 3, ""},
        {"abc", 3, 2, "ab"},
        {"abc", 3, 3, "abc"},
        {"abc", 3, 0, ""},
        {"héllo", 5, 2, "hé"},
        {"€€€", 3, 1, "€"},
        {"😀a😀", 3, 2, "😀a"},
        {"⚡️", 2, 1, "⚡"}, // the emoji and its variation selector are two
        // Invalid bytes are measured: a lone lead byte counts, a stray continuation
        // byte belongs to the character before it.
        {"a\xff"
         "b",
         3, 2, "a\xff"},
        {"a\x80"
         "b",
         2, 1, "a\x80"},
    };
    for (const auto& [text, characters, cutAt, prefix] : cases) {
        EXPECT_EQ(characterCount(text), characters) << text;
        EXPECT_EQ(prefixOfCharacters(text, cutAt), prefix) << text << " cut at " << cutAt;
    }
}

TEST(UnicodeText, TrimsWhiteSpaceAndLineBreaksAtBothEnds)
{
    struct Case {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\n\r\v\f", ""},
        {"  a b  ", "a b"},
        {"\u00a0no-break\u00a0", "no-break"},
        {"\u2028line\u2029", "line"},
        {"\u0085next\u3000", "next"},
        {"\u200bzero-width", "\u200bzero-width"}, // not white space
        {"é ", "é"},
        {" \xff ", "\xff"},
        {"x\xe2\x80", "x\xe2\x80"}, // a cut-off character is no white space
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(trimWhitespaceAndNewlines(text), trimmed) << '"' << text << '"';
}

TEST(UnicodeText, TellsUtf8TextWithAndWithoutNulBytes)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool utf8;
        bool nulFree;
    } cases[] = {
        {"", true, true},        {"héllo €", true, true},   {"a\0b"s, true, false},      {"\0"s, true, false},
        {"a\xff", false, false}, {"\0\xc3"s, false, false}, {"x\xe2\x80", false, false},
    };
    for (const auto& [text, utf8, nulFree] : cases) {
        EXPECT_EQ(isUtf8(text), utf8) << text;
        EXPECT_EQ(isNulFreeUtf8(text), nulFree) << text;
    }
}

TEST(UnicodeText, LowerCasesUnicodeLettersAndAsciiOnesAlone)
{
    EXPECT_EQ(unicodeLowercase("AbÇ-ÉΣΑ9"), "abç-éσα9");
    EXPECT_EQ(asciiLowercase("AbÇ-ÉΣΑ9"), "abÇ-ÉΣΑ9");
}

// Every byte in the same classes as GLib's locale-independent ones.
TEST(UnicodeText, AsciiClassesMatchGLibsForEveryByte)
{
    for (int byte = 0; byte < 256; ++byte) {
        char c = static_cast<char>(byte);
        SCOPED_TRACE(byte);
        EXPECT_EQ(isAsciiLetter(c), static_cast<bool>(g_ascii_isalpha(c)));
        EXPECT_EQ(isAsciiAlphanumeric(c), static_cast<bool>(g_ascii_isalnum(c)));
        EXPECT_EQ(isAsciiSpace(c), static_cast<bool>(g_ascii_isspace(c)));
    }
}

} // namespace
