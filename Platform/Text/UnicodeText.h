#pragma once

// UTF-8 text measured and trimmed by Unicode characters (code points), not bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Code points in the text. Invalid UTF-8 is measured, never refused: a stray
// continuation byte belongs to the character before it.
std::size_t characterCount(std::string_view text);

// The first `count` characters of the text, cut only between characters.
std::string_view prefixOfCharacters(std::string_view text, std::size_t count);

// The text without white space and line breaks at either end: ASCII white space,
// NEL (U+0085) and the Unicode space, line and paragraph separators.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// Whether the bytes are UTF-8 text. A NUL byte is a character like any other
// (GLib's validators refuse it).
bool isUtf8(std::string_view text);
// UTF-8 text without a NUL byte: text that a C string carries whole.
bool isNulFreeUtf8(std::string_view text);

// The text with the letters A-Z lower-cased; every other byte, UTF-8 included,
// stays as it is.
std::string asciiLowercase(std::string_view text);

// The text lower-cased by Unicode's rules; it must be UTF-8.
std::string unicodeLowercase(std::string_view text);

// ASCII character classes, the same in every locale. The white space is
// " \t\n\f\r": a vertical tab is none.
constexpr bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isAsciiAlphanumeric(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }
constexpr bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

} // namespace platform
