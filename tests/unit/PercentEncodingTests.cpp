/*
 * Checks percent-encoding against the character rules written out again as small predicates over
 * byte values. The RFC predicates say what may stay bare, while the WHATWG ones say what must be
 * encoded, so the form case negates its predicate. The first test runs all 256 byte values through
 * each set; tables then cover whole texts, query items, form components and three ways of
 * decoding, and a round trip joins encoding and decoding.
 */
#include "Platform/Net/PercentEncoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

using namespace platform;

namespace {

// Bytes from 0x80 up are refused before the conversion to char, so part of a UTF-8 character never
// matches. Byte 0 does not match either, since the view of a literal leaves out its terminator.
bool among(std::string_view characters, int byte)
{
    return byte < 0x80 && characters.find(char(byte)) != characters.npos;
}

// ---- the sets as their standards define them ----

// RFC 3986 section 2.2, 2.3, 3.3 and 3.4.
bool isAlpha(int b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool isDigit(int b) { return b >= '0' && b <= '9'; }
bool isUnreserved(int b) { return isAlpha(b) || isDigit(b) || among("-._~", b); }
bool isSubDelim(int b) { return among("!$&'()*+,;=", b); }
// The percent sign is missing on purpose: these predicates judge single bytes, and a bare % has to
// become %25.
bool isPchar(int b) { return isUnreserved(b) || isSubDelim(b) || among(":@", b); }
bool inRfcQuery(int b) { return isPchar(b) || among("/?", b); }
bool inRfcPath(int b) { return isPchar(b) || b == '/'; }

// WHATWG URL, section 1.3 (percent-encoded bytes): each set adds to the one before;
// these are the code points that get encoded.
bool inC0ControlSet(int b) { return b < 0x20 || b > 0x7E; }
// Through the C0 set this also takes in 0x7F and the bytes of every non-ASCII character.
bool inQueryEncodeSet(int b) { return inC0ControlSet(b) || among(" \"#<>", b); }
bool inPathEncodeSet(int b) { return inQueryEncodeSet(b) || among("?^`{}", b); }
bool inUserinfoEncodeSet(int b) { return inPathEncodeSet(b) || among("/:;=@[\\]^|", b); }
bool inComponentEncodeSet(int b) { return inUserinfoEncodeSet(b) || among("$%&+,", b); }
// Outside this set remain only letters, digits and the four characters * - . _
bool inFormEncodeSet(int b) { return inComponentEncodeSet(b) || among("!'()~", b); }

std::string escaped(int byte)
{
    // Room for the percent sign, two digits and the terminator, enough for 0 to 255. Byte 10 gives
    // %0A, with a leading zero and upper-case digits.
    char text[4];
    std::snprintf(text, sizeof text, "%%%02X", byte);
    return text;
}

TEST(PercentEncoding, EachSetLeavesExactlyTheBytesItsStandardAllows)
{
    struct Case {
        const char* name;
        PercentEncodingSet set;
        std::function<bool(int)> allowed;
    } cases[] = {
        {"query: pchar / \"/\" / \"?\"", PercentEncodingSet::urlQueryAllowed, inRfcQuery},
        {"path: pchar / \"/\"", PercentEncodingSet::urlPathAllowed, inRfcPath},
        {"query item: the query set without & = +", PercentEncodingSet::urlQueryItemAllowed,
         [](int b) { return inRfcQuery(b) && !among("&=+", b); }},
        {"form: outside WHATWG's form-urlencoded percent-encode set", PercentEncodingSet::formAllowed,
         [](int b) { return !inFormEncodeSet(b); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int byte = 0; byte < 256; ++byte) {
            SCOPED_TRACE(byte);
            EXPECT_EQ(PercentEncoding::allows(c.set, static_cast<unsigned char>(byte)), c.allowed(byte));
            // Built with a length, so that byte 0 makes a string of one character and not an empty
            // one.
            std::string alone(1, static_cast<char>(byte));
            EXPECT_EQ(PercentEncoding::encode(alone, c.set), c.allowed(byte) ? alone : escaped(byte));
        }
    }
}

TEST(PercentEncoding, EncodesTextsByteForByte)
{
    // Escapes are per byte, not per character: é becomes two and € three. The same character can
    // differ by set: ? stays in a query but becomes %3F in a path, where it would end the path.
    struct Case {
        std::string text;
        PercentEncodingSet set;
        std::string encoded;
    } cases[] = {
        {"", PercentEncodingSet::urlQueryAllowed, ""},
        {"https://h.example/a b?q=1&r=2#top", PercentEncodingSet::urlQueryAllowed,
         "https://h.example/a%20b?q=1&r=2%23top"},
        {"100% é €", PercentEncodingSet::urlQueryAllowed, "100%25%20%C3%A9%20%E2%82%AC"},
        {"a b;c=d/e?f", PercentEncodingSet::urlPathAllowed, "a%20b;c=d/e%3Ff"},
        {"a+b&c=d é", PercentEncodingSet::urlQueryItemAllowed, "a%2Bb%26c%3Dd%20%C3%A9"},
        {"a/b?c:d@e", PercentEncodingSet::urlQueryItemAllowed, "a/b?c:d@e"},
        {"x*-._~!", PercentEncodingSet::formAllowed, "x*-._%7E%21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PercentEncoding::encode(c.text, c.set), c.encoded);
    }
}

TEST(PercentEncoding, QueryItemsAndFormComponents)
{
    EXPECT_EQ(PercentEncoding::queryItem("q", "a b"), "q=a%20b");
    // Separators inside the name or value are escaped, so the only bare = is the one joining them.
    EXPECT_EQ(PercentEncoding::queryItem("a=b", "c&d+e"), "a%3Db=c%26d%2Be");
    EXPECT_EQ(PercentEncoding::queryItem("", ""), "=");

    // A space becomes +, so a real plus must become %2B to stay distinct. Existing escapes are not
    // recognised: %20 turns into %2520.
    struct Case {
        const char* text;
        const char* encoded;
    } forms[] = {
        {"a b&c", "a+b%26c"}, {"  ", "++"}, {"1+1=2", "1%2B1%3D2"}, {"é", "%C3%A9"}, {"*-._", "*-._"}, {"%20", "%2520"},
    };
    for (const auto& c : forms) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PercentEncoding::encodeFormComponent(c.text), c.encoded);
    }
}

TEST(PercentEncoding, DecodesEscapesAndRefusesBrokenOnes)
{
    using Text = std::optional<std::string>;
    // The three results differ on odd input. %FF decodes to a byte that is not valid UTF-8, so
    // only utf8 is empty. A broken escape such as 100% empties both optionals, while the path
    // comes back unchanged. %00 becomes a zero byte in the first two but stays escaped in a path.
    // Decoding is a single pass, so %2520 gives %20, and a plus stays a plus.
    struct Case {
        std::string text;
        Text bytes;
        Text utf8;
        std::string path;
    } cases[] = {
        {"", "", "", ""},
        {"plain", "plain", "plain", "plain"},
        {"a%20b", "a b", "a b", "a b"},
        {"%41%62%63", "Abc", "Abc", "Abc"},
        {"%e2%82%ac%E2%82%AC", "€€", "€€", "€€"},
        {"%2520", "%20", "%20", "%20"},
        {"a+b", "a+b", "a+b", "a+b"},
        {"%00", std::string(1, '\0'), std::string(1, '\0'), "%00"},
        {"%FF", "\xFF", std::nullopt, "\xFF"},
        {"%C3", "\xC3", std::nullopt, "\xC3"},
        {"100%", std::nullopt, std::nullopt, "100%"},
        {"%4", std::nullopt, std::nullopt, "%4"},
        {"%zz", std::nullopt, std::nullopt, "%zz"},
        {"%%41", std::nullopt, std::nullopt, "%%41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PercentEncoding::decodeBytes(c.text), c.bytes);
        EXPECT_EQ(PercentEncoding::decode(c.text), c.utf8);
        EXPECT_EQ(PercentEncoding::decodePath(c.text), c.path);
    }
}

TEST(PercentEncoding, DecodingUndoesEncodingInEverySet)
{
    // Contains a zero byte and sequences that are not UTF-8, which is why the round trip uses
    // decodeBytes and not decode.
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte += static_cast<char>(byte);
    for (auto set : {PercentEncodingSet::urlQueryAllowed, PercentEncodingSet::urlPathAllowed,
                     PercentEncodingSet::urlQueryItemAllowed, PercentEncodingSet::formAllowed}) {
        SCOPED_TRACE(static_cast<int>(set));
        EXPECT_EQ(PercentEncoding::decodeBytes(PercentEncoding::encode(everyByte, set)), everyByte);
    }
}

} // namespace
