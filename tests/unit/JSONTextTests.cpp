/*
 * Checks how JSON text becomes JSValue trees and is written back. The helpers parsed and written
 * turn a failed result into a test failure plus a harmless value, so most tests can chain them
 * into a round trip. Tests of bad input call parseJSON and writeJSON directly, because there the
 * error is what they look at. Together they fix the number kinds, the member order, the error
 * texts, the nesting limit and the treatment of broken surrogates.
 */
#include "Keelson/JS/JSONText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace keelson;

namespace {

JSValue parsed(std::string_view text)
{
    auto result = parseJSON(text);
    // The failure is not fatal, so the test goes on with a default JSValue. The streamed error is
    // evaluated only when the check fails, which matters because a successful result has no error
    // to read.
    EXPECT_TRUE(result) << text << ": " << result.error().message;
    return result.value_or(JSValue());
}

std::string written(const JSValue& value)
{
    auto result = writeJSON(value);
    EXPECT_TRUE(result) << result.error();
    // The empty string is not valid JSON, so a failed write also makes a following parse fail and
    // cannot pass for a round trip.
    return result.value_or("");
}

TEST(JSONText, NumbersArriveAsNumbersKeepingIntegralValuesExact)
{
    // A null writtenBack skips the comparison of the text. The row "1e3" shows that a number
    // written with an exponent is a double even when its value is whole, and it is written as
    // "1000.0" so that it reads back as one.
    struct Case {
        const char* text;
        JSNumber expected;
        bool integral;
        const char* writtenBack;
    } cases[] = {
        {"0", JSNumber(std::int64_t{0}), true, "0"},
        {"-9223372036854775808", JSNumber(std::numeric_limits<std::int64_t>::min()), true, "-9223372036854775808"},
        {"9223372036854775807", JSNumber(std::numeric_limits<std::int64_t>::max()), true, "9223372036854775807"},
        {"18446744073709551615", JSNumber(std::numeric_limits<std::uint64_t>::max()), true, "18446744073709551615"},
        {"1.5", JSNumber(1.5), false, "1.5"},
        {"1e3", JSNumber(1000.0), false, "1000.0"},
        {"0e80", JSNumber(0.0), false, "0.0"},
        {"1e-400", JSNumber(0.0), false, "0.0"},
        // Written a digit longer than the shortest form, but as the same double.
        {"0.30000000000000004", JSNumber(0.30000000000000004), false, nullptr},
        // Beyond 64 bits an integer can only be approximated.
        {"123456789012345678901234567890", JSNumber(1.2345678901234568e29), false, "1.2345678901234568e29"},
    };
    for (const auto& c : cases) {
        JSValue value = parsed(c.text);
        const JSNumber* number = value.as<JSNumber>();
        ASSERT_NE(number, nullptr) << c.text;
        EXPECT_EQ(*number, c.expected) << c.text;
        EXPECT_EQ(number->isIntegral(), c.integral) << c.text;
        if (c.writtenBack) {
            EXPECT_EQ(written(value), c.writtenBack) << c.text;
        }
        // This holds for every row, including the one whose written text is not fixed: the value
        // has to survive writing and reading even if the digits differ.
        EXPECT_EQ(parsed(written(value)).as<JSNumber>()->doubleValue(), number->doubleValue()) << c.text;
    }
}

TEST(JSONText, RoundTripsEveryKindAndKeepsMemberOrder)
{
    const char* text = R"({"z":1,"a":[true,false,null,"text \"quoted\" \u00e9 \ud83d\ude00",{"nested":{}}],"m":-2.25})";
    JSValue value = parsed(text);
    const JSObject* object = value.as<JSObject>();
    ASSERT_NE(object, nullptr);
    std::vector<std::string> keys;
    // Iteration gives the members in the order they were read, neither sorted nor hashed: z, a, m.
    for (const auto& [key, member] : *object)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(*object->find("a")->as<JSArray>()->at(3).as<std::string>(), "text \"quoted\" é 😀");
    EXPECT_EQ(parsed(written(value)), value);
}

TEST(JSONText, AKeyGivenTwiceKeepsItsFirstPlaceAndLastValue)
{
    JSValue value = parsed(R"({"a":1,"b":2,"a":3})");
    // The second "a" overwrites the value 1 with 3 but does not move the member behind "b".
    EXPECT_EQ(written(value), R"({"a":3,"b":2})");
}

TEST(JSONText, BadInputIsAClearErrorNeverACrash)
{
    // One level more than allowed, and not closed at all, so the depth error has to be raised
    // before the parser reaches the missing end.
    std::string deep(maxJSONNestingDepth + 1, '[');
    std::string deepObjects;
    // The loop includes the limit itself and so opens one object too many, matching the arrays
    // above. The expected messages spell out 512 and have to change along with
    // maxJSONNestingDepth.
    for (int level = 0; level <= maxJSONNestingDepth; ++level)
        deepObjects += R"({"a":)";
    std::string deepButAllowed = std::string(maxJSONNestingDepth, '[') + std::string(maxJSONNestingDepth, ']');
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "The document is empty."},
        {"{\"a\":", "Invalid value."},
        {"[1,]", "Invalid value."},
        {"{} {}", "The document root must not be followed by other values."},
        {"\"\xff\"", "Invalid encoding in string."},
        {"\"\xc3\"", "Invalid encoding in string."},
        {"1e400", "Number too big to be stored in double."},
        {"[-1.5e99999]", "Number too big to be stored in double."},
        {"NaN", "Invalid value."},
        {R"("\ud83dz")", "The surrogate pair in string is invalid."},
        {deep, "nesting deeper than 512 levels"},
        {deepObjects, "nesting deeper than 512 levels"},
        {"{\"a\" 1}", "Missing a colon after a name of object member."},
        {"{1:2}", "Missing a name for object member."},
        {"[1 2]", "Missing a comma or ']' after an array element."},
        {"{\"a\":1 \"b\":2}", "Missing a comma or '}' after an object member."},
        {"[\"\\x\"]", "Invalid escape character in string."},
        {"[\"abc", "Missing a closing quotation mark in string."},
    };
    for (const auto& c : cases) {
        auto result = parseJSON(c.text);
        // Only the first 40 characters are shown, since the deep texts are hundreds of characters
        // long.
        ASSERT_FALSE(result) << c.text.substr(0, 40);
        EXPECT_EQ(result.error().message, c.error) << c.text.substr(0, 40);
    }
    auto fine = parseJSON(deepButAllowed);
    EXPECT_TRUE(fine) << fine.error().message;
    // An escaped NUL is kept as a character inside the string: a, NUL and b make three.
    EXPECT_EQ(parseJSON("\"a\\u0000b\"")->as<std::string>()->size(), 3u);
}

TEST(JSONText, ALoneLowSurrogateEscapeBecomesTheReplacementCharacter)
{
    // A low surrogate on its own is replaced by U+FFFD, the bytes EF BF BD, whereas a high one
    // without its partner is an error in the test above. The null row has the escape in a member
    // name, where only the round trip is checked.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"("\ude00")", "\xEF\xBF\xBD"},
        {R"("a\udc00z")", "a\xEF\xBF\xBDz"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"({"\udfff":1})", nullptr},
    };
    for (const auto& c : cases) {
        JSValue value = parsed(c.text);
        if (c.expected) {
            EXPECT_EQ(*value.as<std::string>(), c.expected) << c.text;
        }
        EXPECT_EQ(parsed(written(value)), value) << "must write as valid UTF-8: " << c.text;
    }
}

TEST(JSONText, WritingFailsForWhatJSONCannotHold)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The last entry hides a date inside an object inside an array, so the failure has to travel
    // up from a nested value.
    JSValue unwritable[] = {JSValue(inf), JSValue(std::nan("")), JSValue(static_cast<float>(-inf)),
                            JSValue(JSArray{JSValue(1), JSValue(JSObject{{"d", JSValue(JSDate{})}})})};
    for (const auto& value : unwritable)
        EXPECT_FALSE(writeJSON(value));

    JSONWriteOptions dates;
    // The same kind of value that failed above becomes writable with this option, as quoted text.
    dates.datesAsISO8601 = true;
    auto date = writeJSON(JSValue(JSDate{std::chrono::duration<double>(1706702400.0)}), dates);
    ASSERT_TRUE(date) << date.error();
    EXPECT_EQ(*date, "\"2024-01-31T12:00:00Z\"");
}

TEST(JSONText, NativeNumbersWriteAsTheNumbersTheyAre)
{
    // Widened to a double, 0.1f would be written as 0.10000000149011612.
    EXPECT_EQ(written(JSValue(0.1f)), "0.1") << "a float is its own shortest text, not the nearest double's";
    EXPECT_EQ(written(JSValue(0.1)), "0.1");
    EXPECT_EQ(written(JSValue(std::int64_t{-7})), "-7");
    EXPECT_EQ(written(JSValue(JSObject{{"k", JSValue("v")}})), R"({"k":"v"})");
}

} // namespace
