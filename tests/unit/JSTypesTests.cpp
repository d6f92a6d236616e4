/*
 * Checks how native values, given as NativeValue, are turned into the JSValue kinds. Single values
 * go through coerceToJSValue, and containers through the dictionary and array functions, which
 * walk nested native, platform and JS trees and leave out whatever has no JS form. The flag passed
 * along decides whether dates stay dates or become ISO 8601 text at every depth. A wrong top-level
 * container gives nullopt, while a bad member inside a good container is only dropped.
 */
#include "Keelson/JS/JSTypes.h"

#include "Platform/Store/PropertyValue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

using namespace keelson;

namespace {

// Stands for any type the coercion has no rule for.
struct Unsupported {};

constexpr double januaryNoon = 1706702400; // 2024-01-31T12:00:00Z
const JSDate noon{std::chrono::duration<double>(januaryNoon)};
// About 31,700 years after 1970, so it is a usable JSDate that has no four-digit-year text.
const JSDate beyondYear9999{std::chrono::duration<double>(1e12)};
// The same moment as noon in the standard clock's type, so both native forms of a date can be held
// against one expected value.
const auto noonTimePoint = std::chrono::system_clock::time_point(std::chrono::seconds(1706702400));

JSValue coerced(const NativeValue& value, bool formattingDatesAsStrings = false)
{
    auto result = JSTypes::coerceToJSValue(value, formattingDatesAsStrings);
    EXPECT_TRUE(result.has_value());
    // This text matches no expected value in the tables, so a failed coercion also fails the
    // comparison and its row is named.
    return result.value_or(JSValue("<did not coerce>"));
}

TEST(JSTypes, EachKindPassesAsItsOwnKind)
{
    struct Case {
        const char* name;
        NativeValue value;
        JSValue expected;
    };
    // Signed integers all arrive as int64, while unsigned ones become a JSNumber: the largest
    // size_t would not fit into an int64. Float and double keep their own kinds, and property
    // values are unwrapped to what they hold.
    const Case cases[] = {
        {"std::string", std::string("text"), "text"},
        {"const char*", "literal", "literal"},
        // A boxed number is not turned into one of the fixed-width kinds.
        {"JSNumber", JSNumber(2.5), JSNumber(2.5)},
        {"JSNumber integer", JSNumber(std::int64_t{7}), JSNumber(std::int64_t{7})},
        {"bool", true, true},
        {"int", -3, std::int64_t{-3}},
        {"int64", std::int64_t{1} << 60, std::int64_t{1} << 60},
        {"long long", -5LL, std::int64_t{-5}},
        {"unsigned", 5u, JSNumber(std::uint64_t{5})},
        {"size_t", std::numeric_limits<std::size_t>::max(), JSNumber(std::numeric_limits<std::uint64_t>::max())},
        {"float", 0.5f, 0.5f},
        {"double", 0.25, 0.25},
        {"JSNull", JSNull{}, JSNull{}},
        {"nullptr", nullptr, JSNull{}},
        {"JSValue", JSValue(JSNumber(1.0)), JSNumber(1.0)},
        {"PropertyValue integer", platform::PropertyValue(9), std::int64_t{9}},
        {"PropertyValue real", platform::PropertyValue(1.5), 1.5},
        {"PropertyValue text", platform::PropertyValue("p"), "p"},
    };
    // JSValue equality includes the kind: 1.0 as a double is not JSNumber(1.0).
    for (const auto& c : cases)
        EXPECT_EQ(coerced(c.value), c.expected) << c.name;
}

TEST(JSTypes, DatesBecomeISO8601TextOnlyWhenAsked)
{
    // The nested entry puts a JSDate inside a JSArray inside a NativeArray, so the flag has to be
    // handed on through both container types.
    NativeDictionary dictionary{
        {std::string("date"), noon},
        {std::string("timePoint"), noonTimePoint},
        {std::string("nested"), NativeArray{JSValue(JSArray{noon})}},
        {std::string("tooLate"), beyondYear9999},
    };
    auto asText = JSTypes::coerceDictionaryToJSObject(dictionary, true);
    ASSERT_TRUE(asText);
    EXPECT_EQ(*asText,
              (JSObject{{"date", "2024-01-31T12:00:00Z"},
                        {"timePoint", "2024-01-31T12:00:00Z"},
                        {"nested", JSArray{JSArray{"2024-01-31T12:00:00Z"}}}}))
        << "a date without ISO 8601 text is left out";

    // Without the flag no text is needed, so the date that was left out above is kept here, and
    // the time point turns into a JSDate.
    auto asDates = JSTypes::coerceDictionaryToJSObject(dictionary, false);
    ASSERT_TRUE(asDates);
    EXPECT_EQ(
        *asDates,
        (JSObject{
            {"date", noon}, {"timePoint", noon}, {"nested", JSArray{JSArray{noon}}}, {"tooLate", beyondYear9999}}));
}

TEST(JSTypes, WhatDoesNotCoerceIsDroppedAndOrderIsKept)
{
    // The variable gives the null the type const char*. A bare nullptr in the array would be a
    // different case, which coerces to JSNull instead of being dropped.
    const char* nullText = nullptr;
    // Nine elements go in and four come out; the gaps close up and are not filled with null. The
    // inner array stays although its own first element is dropped.
    NativeArray array{1,
                      Unsupported{},
                      "two",
                      NativeValue{},
                      nullText,
                      platform::PropertyValue(platform::Bytes{1, 2}),
                      std::vector<int>{3},
                      3.0,
                      NativeArray{Unsupported{}, false}};
    auto result = JSTypes::coerceArrayToJSArray(array, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (JSArray{std::int64_t{1}, "two", 3.0, JSArray{false}}));

    EXPECT_EQ(JSTypes::coerceToJSValue(Unsupported{}, false), std::nullopt);
    // Raw bytes have no JS form here, neither bare nor wrapped in a PropertyValue as in the array
    // above.
    EXPECT_EQ(JSTypes::coerceToJSValue(platform::Bytes{1}, false), std::nullopt);
}

TEST(JSTypes, OnlyTextKeysAreKept)
{
    // Keys may be a std::string or a literal. The number and the JSValue lose their members even
    // though the values 3 and 4 would coerce, and an uncoercible value takes its key away with it.
    NativeDictionary dictionary{
        {std::string("text"), 1},
        {"literal", 2},
        {7, 3},
        {JSValue("a JSValue is not a key"), 4},
        {std::string("dropped value"), Unsupported{}},
        {std::string("text"), 5}, // a repeated key: the last value wins, in the first place
    };
    auto result = JSTypes::coerceDictionaryToJSObject(dictionary, false);
    ASSERT_TRUE(result);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *result)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "literal"}));
    EXPECT_EQ(*result->find("text"), JSValue(5));
}

TEST(JSTypes, NestedPlatformAndJSTreesAreWalkedToTheLeaves)
{
    // Byte values are dropped at both levels, the empty one included, while their neighbours stay:
    // the list shrinks from three elements to two.
    platform::PropertyDictionary settings{
        {"name", "app"},
        {"blob", platform::Bytes{0xff}},
        {"list", platform::PropertyArray{1, platform::Bytes{}, platform::PropertyDictionary{{"deep", true}}}},
    };
    // Each entry starts a tree of a different family, and each holds a leaf that tests the walk:
    // bytes to drop, a JSDate to format, a time point beside an unsupported value.
    NativeDictionary dictionary{
        {std::string("settings"), settings},
        {std::string("js"), JSObject{{"when", noon}, {"kept", JSArray{JSNull{}, 1.5f}}}},
        {std::string("native"), NativeDictionary{{std::string("inner"), NativeArray{noonTimePoint, Unsupported{}}}}},
    };
    auto result = JSTypes::coerceDictionaryToJSObject(dictionary, true);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result,
              (JSObject{
                  {"settings", JSObject{{"list", JSArray{std::int64_t{1}, JSObject{{"deep", true}}}}, {"name", "app"}}},
                  {"js", JSObject{{"when", "2024-01-31T12:00:00Z"}, {"kept", JSArray{JSNull{}, 1.5f}}}},
                  {"native", JSObject{{"inner", JSArray{"2024-01-31T12:00:00Z"}}}},
              }));
}

TEST(JSTypes, AbsentOrMismatchedContainersGiveNone)
{
    EXPECT_EQ(JSTypes::coerceDictionaryToJSObject(NativeValue{}, false), std::nullopt);
    // Text that looks like JSON is not parsed; a string is simply not a dictionary.
    EXPECT_EQ(JSTypes::coerceDictionaryToJSObject(std::string("{}"), false), std::nullopt);
    EXPECT_EQ(JSTypes::coerceDictionaryToJSObject(NativeArray{}, false), std::nullopt);
    EXPECT_EQ(JSTypes::coerceDictionaryToJSObject(Unsupported{}, false), std::nullopt);
    EXPECT_EQ(JSTypes::coerceArrayToJSArray(NativeValue{}, false), std::nullopt);
    EXPECT_EQ(JSTypes::coerceArrayToJSArray(NativeDictionary{}, false), std::nullopt);

    // An empty container is a valid one and gives an empty result, distinct from the nullopt
    // above. Containers wrapped in a JSValue or of a platform type are accepted as well.
    EXPECT_EQ(JSTypes::coerceDictionaryToJSObject(NativeDictionary{}, false), JSObject{});
    EXPECT_EQ(JSTypes::coerceDictionaryToJSObject(JSValue(JSObject{{"a", 1}}), false), (JSObject{{"a", 1}}));
    EXPECT_EQ(JSTypes::coerceArrayToJSArray(platform::PropertyArray{}, false), JSArray{});
}

} // namespace
