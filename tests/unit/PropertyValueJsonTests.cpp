/*
 * Checks the conversion between PropertyValue and JSON text in both directions. Round trips go
 * through written and read, while tables pin the exact text, the kinds that numbers read as, and
 * the error code and offset for refused input. The format has to keep apart things that plain JSON
 * merges: integers from reals, and bytes from strings and dictionaries. Bytes are therefore stored
 * under the reserved key "$data", and a dictionary's own keys that begin with "$" are escaped.
 */
#include "Platform/Store/PropertyValueJson.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace platform;

namespace {

using namespace std::string_literals;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// A failed write is recorded but does not stop the test: "" is returned, so the caller's
// comparison runs without touching a missing value. The error message is read only when the
// expectation fails.
std::string written(const PropertyValue& value)
{
    auto result = jsonFromPropertyValue(value);
    EXPECT_TRUE(result) << result.error().message;
    return result.value_or("");
}

// The fallback is a string that no table expects, so a failed read also fails the caller's
// comparison.
PropertyValue read(const std::string& text)
{
    auto result = propertyValueFromJson(text);
    EXPECT_TRUE(result) << result.error().message;
    return result.value_or(PropertyValue("<read failed>"));
}

// Wraps the value once per level: two levels around 1 give [[1]], and zero levels return it as it
// is.
PropertyValue nestedArrays(int levels, PropertyValue innermost)
{
    PropertyValue value = std::move(innermost);
    for (int level = 0; level < levels; ++level)
        value = PropertyArray{std::move(value)};
    return value;
}

// Base64 works on groups of three bytes. As 256 leaves a remainder of 1 when divided by 3, each
// round starts one place later in its group, so over three rounds every byte value stands in all
// three places. The 768 bytes need no padding.
Bytes everyByteValue()
{
    Bytes bytes;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// PropertyValue's == compares the kind first, so an equal read-back also kept the kind.
TEST(PropertyValueJsonTest, EveryKindReadsBackAsTheSameValue)
{
    // The last two rows sit exactly at the nesting limit. Bytes are written as an object and so
    // use up one level themselves, which is why they get one array fewer than the integer does.
    const PropertyValue values[] = {
        "",
        "plain",
        "quotes \" backslash \\ slash / newline \n tab \t control \x01",
        "inner\0nul"s,
        "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x8e\xae",
        0,
        -1,
        int64Max,
        int64Min,
        std::int64_t{9007199254740993}, // 2^53 + 1: a double would lose it
        1.0,
        -2.0,
        0.1,
        1.0 / 3.0,
        1e300,
        DBL_MAX,
        DBL_MIN,
        std::numeric_limits<double>::denorm_min(),
        2.2250738585072011e-308,
        true,
        false,
        Bytes{},
        Bytes{0, 1, 2, 255},
        everyByteValue(),
        PropertyArray{},
        PropertyArray{1, "a", 2.5, PropertyArray{true}, PropertyDictionary{}, Bytes{7}},
        PropertyDictionary{},
        PropertyDictionary{{"", 0}, {"a b", "c"}, {"\xc3\xa9", 1.5}},
        PropertyDictionary{
            {"outer", PropertyDictionary{{"list", PropertyArray{PropertyDictionary{{"bytes", Bytes{9, 8}}}}}}}},
        // Keys that begin with "$", including one that looks like the bytes marker.
        PropertyDictionary{{"$data", "AQID"}},
        PropertyDictionary{{"$data", Bytes{1, 2, 3}}},
        PropertyDictionary{{"$", 1}, {"$$", 2}, {"$$data", 3}, {"$other", PropertyDictionary{{"$data", "x"}}}},
        nestedArrays(maximumJsonNesting, 1),
        nestedArrays(maximumJsonNesting - 1, Bytes{1}),
    };
    for (const PropertyValue& value : values) {
        std::string text = written(value);
        // Some texts are long, such as the 1024 base64 characters of everyByteValue, so the trace
        // shows only the start.
        SCOPED_TRACE(text.substr(0, 200));
        EXPECT_EQ(read(text), value);
    }
}

TEST(PropertyValueJsonTest, RealsKeepTheirExactBits)
{
    // A negative number too small for a double becomes zero but must keep its sign. As -0.0 == 0.0
    // holds, only signbit can show it.
    const auto tiny = propertyValueFromJson("-1e-400");
    ASSERT_TRUE(tiny && tiny->real());
    EXPECT_TRUE(std::signbit(*tiny->real()));
    // The last literal is already rounded to 9007199254740992.0 by the compiler, so the test asks
    // only that this double survives.
    for (double number : {-0.0, 0.1, 1.0 / 3.0, 123456.789e-300, DBL_MAX, -DBL_MIN, 5e-324, 1e22, 9007199254740993.0}) {
        std::string text = written(number);
        SCOPED_TRACE(text);
        std::optional<double> back = read(text).real();
        ASSERT_TRUE(back);
        // Comparing bit patterns tells -0.0 from 0.0 and allows no rounding in the last digit,
        // neither of which == on the doubles would show for zero.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(number));
    }
}

// The written form is the file format of the defaults store, so it is pinned here.
TEST(PropertyValueJsonTest, WrittenForm)
{
    // A whole real keeps ".0" so that it does not read back as an integer. Escaping adds one "$"
    // in front of keys that begin with it: "$data" becomes "$$data" and cannot be taken for bytes,
    // while "x$" stays as it is because its "$" is not first.
    const std::pair<PropertyValue, std::string> cases[] = {
        {1, "1"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {1e300, "1e300"},
        {int64Min, "-9223372036854775808"},
        {"a\"\n\x01", R"("a\"\n\u0001")"},
        {"nul\0"s, R"("nul\u0000")"},
        {Bytes{1, 2, 3}, R"({"$data":"AQID"})"},
        {Bytes{}, R"({"$data":""})"},
        {PropertyDictionary{{"$data", "AQID"}}, R"({"$$data":"AQID"})"},
        {PropertyDictionary{{"$$x", 1}, {"x$", 2}}, R"({"$$$x":1,"x$":2})"},
        {PropertyArray{true, false}, "[true,false]"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(written(value), text);
}

TEST(PropertyValueJsonTest, ReadsNumbersByTheirForm)
{
    // A fraction or an exponent makes a real, even for a whole value such as 1e2; without either
    // the number is an integer, so "-0" is plain 0. The two 2.47e-324 rows lie on either side of
    // half the smallest real: just below half rounds to zero, just above rounds up to denorm_min.
    const std::pair<std::string, PropertyValue> cases[] = {
        {"1", 1},
        {"-0", 0},
        {"1.0", 1.0},
        {"1e2", 100.0},
        {"1E+2", 100.0},
        {"-2.5e-3", -0.0025},
        // Too small for a real: zero, correctly rounded at the edge of the smallest real.
        {"1e-400", 0.0},
        {"1000e-330", 0.0},
        {"0.1e-323", 0.0},
        {"2.4703282292062327e-324", 0.0},
        {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
        {"1e-325", 0.0},
        {"1e-99999999999999999999999", 0.0},
        {"9223372036854775807", int64Max},
        {"-9223372036854775808", int64Min},
        // Integers outside the 64-bit signed range read as (rounded) reals.
        {"9223372036854775808", 9223372036854775808.0},
        {"-9223372036854775809", -9223372036854775809.0},
        {"18446744073709551615", 18446744073709551615.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read(text), value);
    }
}

TEST(PropertyValueJsonTest, ReadsForeignButValidForms)
{
    const std::pair<std::string, PropertyValue> cases[] = {
        {" \t\r\n[ ]\n", PropertyArray{}},
        {R"("\u00e9\ud83c\udfae")", "\xc3\xa9\xf0\x9f\x8e\xae"},
        {R"({"$data":"AA=="})", Bytes{0}},
        {R"({"$$data":"AA=="})", PropertyDictionary{{"$data", "AA=="}}},
        {R"({"a":1,"a":2})", PropertyDictionary{{"a", 2}}}, // the last duplicate wins
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read(text), value);
    }
}

// The offset counts bytes from zero and is part of what callers are promised, so each row fixes it
// along with the code.
struct BadInput {
    std::string text;
    PropertyValueJsonError code;
    std::size_t offset;
};

TEST(PropertyValueJsonTest, BadInputFailsWithCodeAndOffset)
{
    // The first text is balanced, so its depth is the only thing wrong with it. The second is
    // never closed, yet must give the same error at the same place, which means reading stops at
    // the limit instead of going through all million brackets.
    const std::string tooDeep = std::string(maximumJsonNesting + 1, '[') + std::string(maximumJsonNesting + 1, ']');
    const std::string unclosedMillion(1'000'000, '[');
    // Where the offset points depends on the error. Text that ends early gives its length, and a
    // number too large gives its first digit. A null gives the place just after it: in {"a": [1,
    // null]} the word takes bytes 10 to 13, so 14. A reserved key, or a second key beside "$data",
    // gives the byte after the key's closing quote. A "$data" value that is not a string gives the
    // start of that value.
    const BadInput cases[] = {
        {"", PropertyValueJsonError::syntax, 0},
        {"   ", PropertyValueJsonError::syntax, 3},
        {R"({"a": 1)", PropertyValueJsonError::syntax, 7},
        {"[1, 2", PropertyValueJsonError::syntax, 5},
        {R"("unterminated)", PropertyValueJsonError::syntax, 13},
        {"\"\xff\"", PropertyValueJsonError::syntax, 1},
        {"\"\xc3\"", PropertyValueJsonError::syntax, 1},
        {"\"\xed\xa0\x80\"", PropertyValueJsonError::syntax, 1}, // a UTF-16 surrogate encoded as UTF-8
        {"\"\xc0\xaf\"", PropertyValueJsonError::syntax, 1}, // an overlong encoding
        {"{\"\xff\": 1}", PropertyValueJsonError::syntax, 2},
        {"1 2", PropertyValueJsonError::syntax, 2},
        {"{}\0{}"s, PropertyValueJsonError::syntax, 2},
        {"[1,]", PropertyValueJsonError::syntax, 3},
        {"01", PropertyValueJsonError::syntax, 1},
        {"NaN", PropertyValueJsonError::syntax, 0},
        {"1e400", PropertyValueJsonError::syntax, 0},
        {"10e308", PropertyValueJsonError::syntax, 0},
        {"[1" + std::string(400, '0') + "]", PropertyValueJsonError::syntax, 1},
        // Lone surrogates: a low one is found at the end of its text.
        {R"(["\udc00"])", PropertyValueJsonError::syntax, 9},
        {R"({"a\udfff": 1})", PropertyValueJsonError::syntax, 10},
        {R"("\ud800")", PropertyValueJsonError::syntax, 1},
        {"// comment\n1", PropertyValueJsonError::syntax, 0},
        {"null", PropertyValueJsonError::nullValue, 4},
        {R"({"a": [1, null]})", PropertyValueJsonError::nullValue, 14},
        // The offset of the first bracket too many.
        {tooDeep, PropertyValueJsonError::tooDeep, static_cast<std::size_t>(maximumJsonNesting)},
        {unclosedMillion, PropertyValueJsonError::tooDeep, static_cast<std::size_t>(maximumJsonNesting)},
        {R"({"$x": 1})", PropertyValueJsonError::reservedKey, 5},
        {R"({"$data": 5})", PropertyValueJsonError::malformedBytes, 10},
        {R"({"$data": ["AA=="]})", PropertyValueJsonError::malformedBytes, 10},
        // Bad base64 is found at the closing brace.
        {R"({"$data": "abc"})", PropertyValueJsonError::malformedBytes, 15},
        {R"({"$data": "A!==" })", PropertyValueJsonError::malformedBytes, 17},
        {R"({"$data": "A==="})", PropertyValueJsonError::malformedBytes, 16},
        {R"({"$data": "QR=="})", PropertyValueJsonError::malformedBytes, 16}, // the padded bits must be zero
        {R"({"$data": "AA==", "b": 1})", PropertyValueJsonError::malformedBytes, 21},
        {R"({"b": 1, "$data": "AA=="})", PropertyValueJsonError::malformedBytes, 16},
    };
    for (const BadInput& input : cases) {
        SCOPED_TRACE(input.text.substr(0, 40));
        auto result = propertyValueFromJson(input.text);
        // The error can be read only from a failed result, so an input that is wrongly accepted
        // ends the test here.
        ASSERT_FALSE(result);
        const JsonReadError& error = result.error();
        EXPECT_EQ(error.domain, "platform.json");
        EXPECT_EQ(error.code, static_cast<long>(input.code)) << error.message;
        EXPECT_EQ(error.offset, input.offset) << error.message;
        EXPECT_NE(error.message.find("at offset " + std::to_string(error.offset)), std::string::npos) << error.message;
    }
}

TEST(PropertyValueJsonTest, ValuesJsonCannotHoldAreRefusedOnWrite)
{
    // Text that is not valid UTF-8 is refused in values and in keys, also behind a "$" that gets
    // escaped. In the last row the arrays alone would fit, but the object written for the bytes
    // goes one level too deep.
    const std::pair<PropertyValue, PropertyValueJsonError> cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), PropertyValueJsonError::notRepresentable},
        {-std::numeric_limits<double>::infinity(), PropertyValueJsonError::notRepresentable},
        {PropertyArray{1, std::numeric_limits<double>::infinity()}, PropertyValueJsonError::notRepresentable},
        {"\xff", PropertyValueJsonError::notRepresentable},
        {PropertyDictionary{{"\xc3", 1}}, PropertyValueJsonError::notRepresentable},
        {PropertyDictionary{{"$\xc3", 1}}, PropertyValueJsonError::notRepresentable},
        {nestedArrays(maximumJsonNesting + 1, 1), PropertyValueJsonError::tooDeep},
        {nestedArrays(maximumJsonNesting, Bytes{1}), PropertyValueJsonError::tooDeep},
    };
    for (const auto& [value, code] : cases) {
        auto result = jsonFromPropertyValue(value);
        ASSERT_FALSE(result) << *result;
        EXPECT_EQ(result.error().domain, "platform.json");
        EXPECT_EQ(result.error().code, static_cast<long>(code)) << result.error().message;
    }
}

TEST(PropertyValueJsonTest, DictionaryWritesTheSameTextAsItsPropertyValue)
{
    // The entries cover an escaped key, bytes, a real and a list, so a shortcut in the dictionary
    // function that skipped any of these rules would give a different text.
    PropertyDictionary dictionary{{"$k", Bytes{1}}, {"n", 1.5}, {"list", PropertyArray{"x"}}};
    auto fromDictionary = jsonFromPropertyDictionary(dictionary);
    ASSERT_TRUE(fromDictionary) << fromDictionary.error().message;
    EXPECT_EQ(*fromDictionary, written(dictionary));
    EXPECT_EQ(jsonFromPropertyDictionary({{"bad", std::nan("")}}).error().code,
              static_cast<long>(PropertyValueJsonError::notRepresentable));
}

} // namespace
