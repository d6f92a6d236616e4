// Base64 and UUID texts.

#include "Platform/Base/SystemRandom.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using platform::Base64;
using platform::Bytes;
using platform::Uuid;

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct Base64Pair {
    std::string bytes;
    std::string text;
};

} // namespace

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors)
{
    const std::vector<Base64Pair> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // The last two letters of the alphabet and bytes that need every bit.
        {"\xFB\xFF", "+/8="},
        {std::string("\x00\x00\x00", 3), "AAAA"},
        {"\xFF\xFF\xFF", "////"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(Base64::encode(bytesOf(bytes)), text);
        EXPECT_EQ(Base64::decode(text), bytesOf(bytes)) << text;
    }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue)
{
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(Base64::decode(Base64::encode(all)), all);

    for (std::size_t length = 0; length <= 64; ++length) {
        Bytes bytes = platform::SystemRandom::bytes(length);
        std::string text = Base64::encode(bytes);
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(Base64::decode(text), bytes) << text;
    }
}

TEST(Base64, RejectsTextsThatAreNotCanonicalBase64)
{
    const std::vector<std::string> rejected = {
        "Zg", // padding left out
        "Zg=", // length not a multiple of four
        "Zm9vY",
        "=",
        "====", // padding only
        "Z===", // three padding characters
        "Zg==Zg==", // padding before the end
        "Zm=v", // padding inside a group
        "Zm9v====", // a whole group of padding
        "Zh==", // bits left over by the padding not zero
        "Zm9=",
        "Zm9v Yg==", // white space
        "Zm9vYg==\n", // line break
        "Zm9-", // the URL-safe alphabet
        "Zm9_",
        "Zm9\xC3\xA9", // not ASCII
        std::string("Zm\0v", 4),
    };
    for (const auto& text : rejected)
        EXPECT_EQ(Base64::decode(text), std::nullopt) << '"' << text << '"';
}

TEST(Uuid, WritesSixteenBytesAsGroupedHexadecimal)
{
    Uuid::ByteArray bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                          0x08, 0x09, 0x0A, 0x0B, 0xBC, 0xCD, 0xDE, 0xEF};
    Uuid uuid(bytes);
    EXPECT_EQ(uuid.toString(), "00010203-0405-0607-0809-0A0BBCCDDEEF");
    EXPECT_EQ(uuid.toString(Uuid::LetterCase::lower), "00010203-0405-0607-0809-0a0bbccddeef");
}

TEST(Uuid, ParsesEitherCaseBackToTheSameBytes)
{
    Uuid::ByteArray bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67,
                          0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98};
    for (std::string text : {"DEADBEEF-0123-4567-89AB-CDEFFEDCBA98", "deadbeef-0123-4567-89ab-cdeffedcba98",
                             "DeadBeef-0123-4567-89aB-CdEfFeDcBa98"}) {
        auto parsed = Uuid::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->bytes(), bytes) << text;
    }
}

TEST(Uuid, RejectsTextsOfAnyOtherShape)
{
    const std::vector<std::string> rejected = {
        "",
        "DEADBEEF-0123-4567-89AB-CDEFFEDCBA9", // one digit short
        "DEADBEEF-0123-4567-89AB-CDEFFEDCBA988", // one digit over
        "DEADBEEF0123-4567-89AB-CDEFFEDCBA98-", // hyphen moved
        "DEADBEEF-0123-4567-89AB_CDEFFEDCBA98", // not a hyphen
        "DEADBEEF-0123-4567-89AG-CDEFFEDCBA98", // not hexadecimal
        "{DEADBEEF-0123-4567-89AB-CDEFFEDCBA98}", // braces
        " EADBEEF-0123-4567-89AB-CDEFFEDCBA98", // space
        "DEADBEEF01234567-89AB-CDEFFEDCBA98FFFF", // no hyphens, same length
        "deadbeef0123456789abcdeffedcba98", // no hyphens at all
    };
    for (const auto& text : rejected)
        EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
}

TEST(Uuid, RandomIdentifiersAreVersionFourRfc4122AndDistinct)
{
    constexpr int count = 2000;
    std::set<std::string> texts;
    Uuid::ByteArray seenOnes{};
    Uuid::ByteArray seenZeros{};
    for (int i = 0; i < count; ++i) {
        Uuid uuid = Uuid::random();
        std::string text = uuid.toString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(Uuid::parse(text), uuid);
        texts.insert(text);
        for (std::size_t b = 0; b < 16; ++b) {
            seenOnes[b] |= uuid.bytes()[b];
            seenZeros[b] |= static_cast<std::uint8_t>(~uuid.bytes()[b]);
        }
    }
    EXPECT_EQ(texts.size(), std::size_t{count});
    // Every bit other than the six fixed ones took both values.
    for (std::size_t b = 0; b < 16; ++b) {
        std::uint8_t fixedMask = b == 6 ? 0xF0 : b == 8 ? 0xC0 : 0x00;
        EXPECT_EQ(seenOnes[b] | fixedMask, 0xFF) << "byte " << b;
        EXPECT_EQ(seenZeros[b] | fixedMask, 0xFF) << "byte " << b;
    }
}
