/*
 * Checks the encoder that turns C++ records into JSValue trees and the decoder that reads them
 * back. The records declare their keys in JSCodable specialisations, which both directions share.
 * Strategies passed in the options choose how dates, bytes, absent optionals and non-finite
 * numbers are represented, and each is tested from both sides. Failures are thrown as CodingError,
 * and most failure tests compare its kind, its exact message and the path to the offending value,
 * using thrownBy to catch it and expectFailure to compare it.
 */
#include "Keelson/JS/JSONText.h"
#include "Keelson/JS/JSValueDecoder.h"
#include "Keelson/JS/JSValueEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

using namespace keelson;

namespace {

// Used on its own, as a member, in a vector and in an optional, so that paths several steps deep
// can be tested.
struct Inner {
    std::string label;
    std::vector<std::int32_t> counts;
    bool operator==(const Inner&) const = default;
};

// A member of every supported kind.
struct Everything {
    std::string text;
    bool flag = false;
    std::int32_t small = 0;
    std::int64_t large = 0;
    std::uint64_t huge = 0;
    std::uint8_t byte = 0;
    float ratio = 0;
    double precise = 0;
    JSDate when;
    platform::Bytes data;
    JSValue anything;
    JSObject extra;
    JSArray list;
    // This and spare stay empty in sample(), so the encoded text there must not mention them.
    std::optional<std::string> nickname;
    std::vector<std::string> tags;
    std::map<std::string, double> scores;
    Inner inner;
    std::vector<Inner> history;
    std::optional<Inner> spare;
    // Compares every member, so a new one takes part in the round-trip checks at once. It also
    // needs an entry in the field list below, or its value is lost on the way.
    bool operator==(const Everything&) const = default;
};

// Puts an absent value in each place where it can occur: as a member, as an array element and as a
// map value. The rules differ between them.
struct Sparse {
    std::optional<std::int64_t> missing;
    std::optional<std::int64_t> present;
    std::vector<std::optional<std::int64_t>> holes;
    std::map<std::string, std::optional<std::int64_t>> slots;
};

// A small record for the date and bytes strategies. Its members are processed in the order of its
// field list, which decides which failure is reported when two are bad.
struct Stamped {
    JSDate when;
    platform::Bytes data;
    double value = 0;
};

} // namespace

// A specialisation must be declared in a namespace that encloses keelson, so the unnamed namespace
// is closed before these and reopened after them. They also have to stand before the first use of
// the types by the encoder or decoder.
template <>
struct keelson::JSCodable<Inner> {
    // Appears in error messages, as in "Expected Inner value but found null instead."
    static constexpr const char* name = "Inner";
    static constexpr auto fields = std::tuple{field("label", &Inner::label), field("counts", &Inner::counts)};
};

template <>
struct keelson::JSCodable<Everything> {
    static constexpr const char* name = "Everything";
    // The order here is the order of the keys in the encoded text, which the first test compares
    // as one string. Keys are given as text and need not match the member names.
    static constexpr auto fields = std::tuple{
        field("text", &Everything::text),         field("flag", &Everything::flag),
        field("small", &Everything::small),       field("large", &Everything::large),
        field("huge", &Everything::huge),         field("byte", &Everything::byte),
        field("ratio", &Everything::ratio),       field("precise", &Everything::precise),
        field("when", &Everything::when),         field("data", &Everything::data),
        field("anything", &Everything::anything), field("extra", &Everything::extra),
        field("list", &Everything::list),         field("nickname", &Everything::nickname),
        field("tags", &Everything::tags),         field("scores", &Everything::scores),
        field("inner", &Everything::inner),       field("history", &Everything::history),
        field("spare", &Everything::spare),
    };
};

template <>
struct keelson::JSCodable<Sparse> {
    static constexpr const char* name = "Sparse";
    static constexpr auto fields = std::tuple{field("missing", &Sparse::missing), field("present", &Sparse::present),
                                              field("holes", &Sparse::holes), field("slots", &Sparse::slots)};
};

template <>
struct keelson::JSCodable<Stamped> {
    static constexpr const char* name = "Stamped";
    // The date comes first, so a bad date is reported before bad bytes in the same record.
    static constexpr auto fields =
        std::tuple{field("when", &Stamped::when), field("data", &Stamped::data), field("value", &Stamped::value)};
};

namespace {

constexpr double januaryNoon = 1706702400; // 2024-01-31T12:00:00Z
const JSDate noon{std::chrono::duration<double>(januaryNoon)};
constexpr double infinity = std::numeric_limits<double>::infinity();
// A NaN is not equal to itself, so the tests that produce one check it with isnan and not in the
// tables of expected values.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The texts stand in the order positive infinity, negative infinity, NaN.
const NonConformingFloatTexts jsTexts{"Infinity", "-Infinity", "NaN"};

Everything sample()
{
    // The values sit at the edges of their types, so that a detour through a narrower type or a
    // double would change them.
    Everything value;
    value.text = "héllo \"world\"";
    value.flag = true;
    value.small = std::numeric_limits<std::int32_t>::min();
    // This is 2^53 + 1, the first whole number a double has to round.
    value.large = 9007199254740993; // not a double: must stay exact
    // Above the largest int64, so it can only pass through an unsigned kind.
    value.huge = std::numeric_limits<std::uint64_t>::max();
    value.byte = 255;
    // Written as 0.1 and not as the longer digits of the nearest double, which shows that the
    // float is encoded as a float.
    value.ratio = 0.1f;
    value.precise = 1.0 / 3.0;
    value.when = noon;
    // Four bytes give eight Base64 characters with two of padding, and these values also bring out
    // both "+" and "/".
    value.data = {0, 1, 254, 255};
    value.anything = JSArray{"two", true, JSNull{}};
    value.extra = JSObject{{"mode", "fast"}};
    value.list = JSArray{JSObject{}, "x"};
    value.tags = {"a", "b"};
    value.scores = {{"level1", 2.5}, {"level2", -1}};
    value.inner = {"in", {1, -2, 3}};
    // The first entry has an empty vector, which must be written as [] and not be left out like an
    // absent optional.
    value.history = {{"first", {}}, {"second", {7}}};
    return value;
}

std::string jsonOf(const JSValue& value)
{
    auto written = writeJSON(value);
    EXPECT_TRUE(written) << written.error();
    // Returns empty text after a failure, so the caller's comparison fails too and the test does
    // not stop here.
    return written.value_or("");
}

JSValue parsed(std::string_view text)
{
    auto result = parseJSON(text);
    EXPECT_TRUE(result) << result.error().message;
    return result.value_or(JSValue());
}

// The error the call throws; fails the test when it throws none.
CodingError thrownBy(const std::function<void()>& call)
{
    // Only CodingError is caught; an exception of another type passes on to the test framework and
    // fails the test there.
    try {
        call();
    } catch (const CodingError& error) {
        return error;
    }
    ADD_FAILURE() << "no CodingError was thrown";
    // A dummy with an empty message, so that callers can go on comparing after the failure has
    // been recorded.
    return CodingError(CodingError::Kind::invalidValue, {}, "");
}

// Sets (or with nullopt removes) the value at the path of a tree of objects and arrays.
void setAt(JSValue& root, const CodingPath& path, std::optional<JSValue> value)
{
    // Points into the caller's tree, so that the final assignment changes the original and not a
    // copy.
    JSValue* node = &root;
    // Walks up to the container that holds the last step, not to the value itself. The path needs
    // at least one step, because its back is read afterwards. For {"inner", "counts", 1} the loop
    // ends at the counts array.
    for (std::size_t step = 0; step + 1 < path.size(); ++step) {
        if (auto* key = std::get_if<std::string>(&path[step]))
            node = node->as<JSObject>()->find(*key);
        else
            node = &(*node->as<JSArray>())[std::get<std::size_t>(path[step])];
        // Reports a key that the tree lacks; the steps before the last have to exist already,
        // because nothing is created on the way.
        ASSERT_NE(node, nullptr);
    }
    // The last step may name a new key, which set then adds. Removal works for keys only: an array
    // index must come with a value, since the value is dereferenced without a check.
    if (auto* key = std::get_if<std::string>(&path.back())) {
        if (value)
            node->as<JSObject>()->set(*key, std::move(*value));
        else
            node->as<JSObject>()->remove(*key);
    } else {
        (*node->as<JSArray>())[std::get<std::size_t>(path.back())] = std::move(*value);
    }
}

struct Failure {
    CodingError::Kind kind;
    std::string message;
    // The tables leave the path empty and the loops fill it in from the case, so each path is
    // written only once.
    CodingPath path;
};

void expectFailure(const CodingError& error, const Failure& expected, const std::string& context)
{
    EXPECT_EQ(error.kind, expected.kind) << context;
    EXPECT_EQ(error.debugDescription, expected.message) << context;
    // The text from what() must be the same as the description, so code that knows only
    // std::exception still sees the full message.
    EXPECT_STREQ(error.what(), expected.message.c_str()) << context;
    EXPECT_EQ(error.codingPath, expected.path) << context;
}

using Kind = CodingError::Kind;

TEST(JSValueCoding, RecordOfEveryMemberKindRoundTripsThroughJSONText)
{
    // Dates need a text form here, because the JSON writer refuses a bare JSDate. The decoder has
    // to be given the matching strategy, or it would expect a date and find text.
    JSValueEncoder encoder({.dateStrategy = DateEncodingStrategy::iso8601()});
    JSValueDecoder decoder({.dateStrategy = DateDecodingStrategy::iso8601()});
    Everything original = sample();

    std::string text = jsonOf(encoder.encode(original));
    // The whole text is compared, so key order, number formatting and the absence of nickname and
    // spare are all fixed at once.
    EXPECT_EQ(text,
              R"({"text":"héllo \"world\"","flag":true,"small":-2147483648,"large":9007199254740993,)"
              R"("huge":18446744073709551615,"byte":255,"ratio":0.1,"precise":0.3333333333333333,)"
              R"("when":"2024-01-31T12:00:00Z","data":"AAH+/w==","anything":["two",true,null],)"
              R"("extra":{"mode":"fast"},"list":[{},"x"],"tags":["a","b"],)"
              R"("scores":{"level1":2.5,"level2":-1.0},"inner":{"label":"in","counts":[1,-2,3]},)"
              R"("history":[{"label":"first","counts":[]},{"label":"second","counts":[7]}]})");

    // Parsed text holds every number as a JSNumber; each numeric member reads its own type from it.
    EXPECT_EQ(decoder.decode<Everything>(parsed(text)), original);

    // The second pass fills both optionals and skips the text, so the decoder sees the encoder's
    // native number kinds and not parsed JSNumbers.
    original.nickname = "nick";
    original.spare = Inner{"spare", {0}};
    EXPECT_EQ(decoder.decode<Everything>(encoder.encode(original)), original);
}

TEST(JSValueCoding, DefaultsKeepDatesAsDatesAndWriteBase64)
{
    // Without options dates stay as JSDate values, which suits a tree that is not going to be
    // written as JSON text.
    JSObject encoded = JSValueEncoder().encodeJSObject(sample());
    EXPECT_EQ(*encoded.find("when"), JSValue(noon));
    EXPECT_EQ(*encoded.find("data"), JSValue("AAH+/w=="));
    // The key itself is missing, not present with a null.
    EXPECT_FALSE(encoded.contains("nickname"));
    EXPECT_EQ(JSValueDecoder().decode<Everything>(encoded), sample());
}

TEST(JSValueCoding, OptionalStrategyDecidesBetweenNullAndLeavingOut)
{
    // The value has one absent member, one absent element and one absent map slot, each beside a
    // present neighbour.
    Sparse value{std::nullopt, 4, {1, std::nullopt}, {{"a", std::nullopt}, {"b", 2}}};
    struct Case {
        OptionalEncodingStrategy strategy;
        const char* json;
    } cases[] = {
        {OptionalEncodingStrategy::explicitNulls,
         R"({"missing":null,"present":4,"holes":[1,null],"slots":{"a":null,"b":2}})"},
        // Array elements stay in place as null.
        {OptionalEncodingStrategy::undefined, R"({"present":4,"holes":[1,null],"slots":{"b":2}})"},
    };
    for (const auto& c : cases) {
        JSValueEncoder encoder({.optionalStrategy = c.strategy});
        EXPECT_EQ(jsonOf(encoder.encode(value)), c.json);
        // The decoder needs no matching option: both an explicit null and a missing key give
        // nullopt.
        Sparse back = JSValueDecoder().decode<Sparse>(parsed(c.json));
        EXPECT_EQ(back.missing, std::nullopt);
        EXPECT_EQ(back.present, 4);
        EXPECT_EQ(back.holes, value.holes);
        // Only "b" is looked up, because the slot "a" does not occur in the text of the second
        // case.
        EXPECT_EQ(back.slots.at("b"), 2);
    }

    // At the top level there is no container to leave the value out of. Explicit nulls can still
    // express it, while the default strategy has nothing to return and throws.
    EXPECT_EQ(
        JSValueEncoder({.optionalStrategy = OptionalEncodingStrategy::explicitNulls}).encode(std::optional<int>()),
        JSValue(JSNull{}));
    expectFailure(thrownBy([] { JSValueEncoder().encode(std::optional<int>()); }),
                  {Kind::invalidValue, "undefined was unable to be encoded as a JSValue", {}}, "top-level absent");
}

TEST(JSValueCoding, DateStrategiesEncodeAndDecode)
{
    // The extra half second shows which strategies keep fractions and which cut them off.
    const JSDate halfPast{std::chrono::duration<double>(januaryNoon + 0.5)};
    // The cast drops the part of the day: 1706702400.5 / 86400 is a little over 19753.5 and gives
    // "day 19753". The expected decoded date is therefore midnight of that day and not noon.
    auto formatter = [](JSDate date) { return "day " + std::to_string(int(date.sinceEpoch.count() / 86400)); };
    auto parser = [](std::string_view text) -> std::optional<JSDate> {
        // Returning nullopt is how a parser says that the text is not in its format; the decoder
        // turns it into an error.
        if (text.substr(0, 4) != "day ")
            return std::nullopt;
        return JSDate{std::chrono::duration<double>(std::stod(std::string(text.substr(4))) * 86400)};
    };
    struct Case {
        const char* name;
        DateEncodingStrategy encoding;
        DateDecodingStrategy decoding;
        // Encoded and decoded have separate expectations because a coarse format does not return
        // the date it was given.
        JSValue encoded;
        JSDate decoded;
    } cases[] = {
        {"deferred", DateEncodingStrategy::deferredToDate(), DateDecodingStrategy::deferredToDate(), halfPast,
         halfPast},
        {"seconds", DateEncodingStrategy::secondsSince1970(), DateDecodingStrategy::secondsSince1970(),
         januaryNoon + 0.5, halfPast},
        {"milliseconds", DateEncodingStrategy::millisecondsSince1970(), DateDecodingStrategy::millisecondsSince1970(),
         januaryNoon * 1000 + 500, halfPast},
        // Whole seconds, as the default formatter writes them.
        {"iso8601", DateEncodingStrategy::iso8601(), DateDecodingStrategy::iso8601(), "2024-01-31T12:00:00Z", noon},
        {"formatted", DateEncodingStrategy::formatted(formatter), DateDecodingStrategy::formatted(parser), "day 19753",
         JSDate{std::chrono::duration<double>(19753 * 86400.0)}},
        {"custom", DateEncodingStrategy::custom([](JSDate date) {
             return JSObject{{"at", date.sinceEpoch.count()}};
         }),
         DateDecodingStrategy::custom([](const JSValue& value) {
             // Dereferences without checks, which is enough here because it only receives what the
             // custom encoding just above produced.
             return JSDate{std::chrono::duration<double>(*value.as<JSObject>()->find("at")->numericValue())};
         }),
         JSObject{{"at", januaryNoon + 0.5}}, halfPast},
    };
    for (const auto& c : cases) {
        // Every case starts from the same half-past date, and the decoder then reads the encoder's
        // own output.
        JSValue encoded = JSValueEncoder({.dateStrategy = c.encoding}).encode(halfPast);
        EXPECT_EQ(encoded, c.encoded) << c.name;
        EXPECT_EQ(JSValueDecoder({.dateStrategy = c.decoding}).decode<JSDate>(encoded), c.decoded) << c.name;
    }
    // ISO 8601 text from the page may carry milliseconds.
    EXPECT_EQ(JSValueDecoder({.dateStrategy = DateDecodingStrategy::iso8601()})
                  .decode<JSDate>(JSValue("2024-01-31T13:00:00.500+01:00")),
              halfPast);
}

TEST(JSValueCoding, DataStrategiesEncodeAndDecode)
{
    const platform::Bytes bytes{0, 1, 254, 255};
    auto hex = [](const platform::Bytes& data) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (auto byte : data) {
            // The high half of the byte goes first, so 254 becomes "fe".
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return JSValue(text);
    };
    auto unhex = [](const JSValue& value) {
        const std::string& text = *value.as<std::string>();
        platform::Bytes data;
        // Takes two digits at a time, and the condition i + 1 < size keeps the pair inside the
        // text; "0001feff" gives 0, 1, 254 and 255.
        for (std::size_t i = 0; i + 1 < text.size(); i += 2)
            data.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        return data;
    };
    struct Case {
        const char* name;
        DataEncodingStrategy encoding;
        DataDecodingStrategy decoding;
        JSValue encoded;
    } cases[] = {
        {"base64", DataEncodingStrategy::base64(), DataDecodingStrategy::base64(), "AAH+/w=="},
        {"deferred", DataEncodingStrategy::deferredToData(), DataDecodingStrategy::deferredToData(),
         JSArray{0, 1, 254, 255}},
        {"custom", DataEncodingStrategy::custom(hex), DataDecodingStrategy::custom(unhex), "0001feff"},
    };
    for (const auto& c : cases) {
        JSValue encoded = JSValueEncoder({.dataStrategy = c.encoding}).encode(bytes);
        EXPECT_EQ(encoded, c.encoded) << c.name;
        // Bytes is itself a list of numbers, but the strategy applies to it as a whole, also at
        // the top level as here.
        EXPECT_EQ(JSValueDecoder({.dataStrategy = c.decoding}).decode<platform::Bytes>(encoded), bytes) << c.name;
    }
    // Bytes from parsed text arrive as numbers of the boxed kind; each must be a byte.
    JSValueDecoder deferred({.dataStrategy = DataDecodingStrategy::deferredToData()});
    EXPECT_EQ(deferred.decode<platform::Bytes>(parsed("[0,1,254,255]")), bytes);
    // Both members are bad: the date is null and 256 is no byte. Only the date is reported,
    // because decoding follows the field order and stops at the first failure.
    expectFailure(thrownBy([&] { deferred.decode<Stamped>(parsed(R"({"when":null,"data":[0,256],"value":0})")); }),
                  {Kind::valueNotFound, "Expected Date value but found null instead.", {"when"}}, "null date");
    // With a good date the failure moves to the bytes, and the path ends in the index of the
    // offending element.
    expectFailure(thrownBy([&] {
                      deferred.decode<Stamped>(JSObject{{"when", noon}, {"data", JSArray{0, 256}}});
                  }),
                  {Kind::dataCorrupted, "Parsed JSON number <256> does not fit in UInt8.", {"data", 1u}}, "byte");
}

TEST(JSValueCoding, NonFiniteNumbersWhenEncoding)
{
    using Strategy = NonConformingFloatEncodingStrategy;
    struct Case {
        Strategy strategy;
        // A plain function pointer lets one table cover both the double and the float overload;
        // the lambdas below can convert to it because they capture nothing.
        JSValue (*encode)(const JSValueEncoder&, double);
        double number;
        JSValue expected;
    };
    auto asDouble = [](const JSValueEncoder& encoder, double number) { return encoder.encode(number); };
    // Infinity and NaN survive the conversion to float, and 2.5 is exact in both types, so no row
    // changes its meaning here.
    auto asFloat = [](const JSValueEncoder& encoder, double number) { return encoder.encode(float(number)); };
    // The 2.5 row shows that a finite number is left as a number, in its own kind, even when the
    // strategy converts the others to text.
    const Case cases[] = {
        {Strategy::convertToString(jsTexts), asDouble, infinity, "Infinity"},
        {Strategy::convertToString(jsTexts), asDouble, -infinity, "-Infinity"},
        {Strategy::convertToString(jsTexts), asFloat, nan, "NaN"},
        {Strategy::convertToString(jsTexts), asFloat, 2.5, 2.5f},
        {Strategy::deferred(), asDouble, -infinity, -infinity},
        {Strategy::deferred(), asFloat, infinity, float(infinity)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.encode(JSValueEncoder({.nonConformingFloatStrategy = c.strategy}), c.number), c.expected)
            << c.number;
    // Kept out of the table because a comparison with NaN would fail even when the result is
    // right.
    JSValue deferredNaN = JSValueEncoder({.nonConformingFloatStrategy = Strategy::deferred()}).encode(nan);
    ASSERT_TRUE(deferredNaN.is<double>());
    EXPECT_TRUE(std::isnan(*deferredNaN.as<double>()));

    // Under throw, the failure names the value and where it is.
    Everything record = sample();
    // Default options are used on purpose: throwing is what the encoder does when no strategy is
    // given.
    record.ratio = -infinity;
    expectFailure(thrownBy([&] { JSValueEncoder().encode(record); }),
                  {Kind::invalidValue, "Unable to encode -inf to JSValue", {"ratio"}}, "float member");
    // Starts from a fresh record. The bad ratio comes earlier in the field order and would
    // otherwise be reported instead of the score.
    record = sample();
    record.scores["level3"] = nan;
    expectFailure(thrownBy([&] { JSValueEncoder().encode(record); }),
                  {Kind::invalidValue, "Unable to encode nan to JSValue", {"scores", "level3"}}, "double in a map");
    // Dates in seconds are doubles and follow the same rule.
    expectFailure(thrownBy([&] {
                      // The infinity reaches the number rule only because this strategy turns the
                      // date into a double first.
                      JSValueEncoder({.dateStrategy = DateEncodingStrategy::secondsSince1970()})
                          .encode(JSDate{std::chrono::duration<double>(infinity)});
                  }),
                  {Kind::invalidValue, "Unable to encode inf to JSValue", {}}, "date in seconds");
}

TEST(JSValueCoding, NonFiniteNumbersWhenDecoding)
{
    using Strategy = NonConformingFloatDecodingStrategy;
    struct Case {
        const char* name;
        // The strategy is chosen for each row, because the same input can be right or wrong under
        // different ones: "Infinity" is a number only when the texts are configured, and the match
        // is exact, so "infinity" still fails.
        Strategy strategy;
        JSValue input;
        std::optional<double> expected; // nullopt: fails with message
        std::string message;
    } cases[] = {
        {"text under throw", Strategy::throwError(), "Infinity", {}, "Infinity was unable to be cast to Double."},
        {"named +inf", Strategy::convertFromString(jsTexts), "Infinity", infinity, ""},
        {"named -inf", Strategy::convertFromString(jsTexts), "-Infinity", -infinity, ""},
        {"other text",
         Strategy::convertFromString(jsTexts),
         "infinity",
         {},
         "infinity was unable to be cast to Double."},
        {"number under throw", Strategy::throwError(), -infinity, {}, "-inf is a non-conforming floating point number"},
        {"number under convert",
         Strategy::convertFromString(jsTexts),
         JSNumber(infinity),
         {},
         "inf is a non-conforming floating point number"},
        {"number under deferred", Strategy::deferred(), float(-infinity), -infinity, ""},
        {"text under deferred", Strategy::deferred(), "Infinity", {}, "Infinity was unable to be cast to Double."},
    };
    for (const auto& c : cases) {
        JSValueDecoder decoder({.nonConformingStrategy = c.strategy});
        // Rows with an expected number end here; the rest of the loop is for rows that must throw.
        if (c.expected) {
            EXPECT_EQ(decoder.decode<double>(c.input), *c.expected) << c.name;
            continue;
        }
        CodingError error = thrownBy([&] { decoder.decode<double>(c.input); });
        // Text that does not name a number is of the wrong type, while a number that is not finite
        // has the right type and a bad value, so the two give different kinds.
        Kind kind = c.input.is<std::string>() ? Kind::typeMismatch : Kind::dataCorrupted;
        expectFailure(error, {kind, c.message, {}}, c.name);
    }

    JSValueDecoder converting({.nonConformingStrategy = Strategy::convertFromString(jsTexts)});
    // Checked apart from the table for the same reason as when encoding: NaN equals nothing.
    EXPECT_TRUE(std::isnan(converting.decode<double>(JSValue("NaN"))));
    EXPECT_EQ(converting.decode<float>(JSValue("-Infinity")), -std::numeric_limits<float>::infinity());
    // The message names the requested type, Float here and Double in the table.
    expectFailure(thrownBy([] { JSValueDecoder().decode<float>(JSValue("Infinity")); }),
                  {Kind::typeMismatch, "Infinity was unable to be cast to Float.", {}}, "float");
}

TEST(JSValueCoding, NumericMembersReadEveryNumericKindWithinTheirRange)
{
    JSValueDecoder decoder;
    // The same value in each numeric kind a JSValue can hold; a member must not care which of them
    // it gets, even when a whole number arrives as a floating-point value.
    const JSValue three[] = {std::int64_t{3}, 3.0f, 3.0, JSNumber(std::int64_t{3}), JSNumber(std::uint64_t{3}),
                             JSNumber(3.0)};
    for (const auto& value : three) {
        EXPECT_EQ(decoder.decode<std::int8_t>(value), 3);
        EXPECT_EQ(decoder.decode<std::uint64_t>(value), 3u);
        EXPECT_EQ(decoder.decode<double>(value), 3.0);
        EXPECT_EQ(decoder.decode<float>(value), 3.0f);
    }

    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    constexpr auto uint64Max = std::numeric_limits<std::uint64_t>::max();
    // These are the last values that fit, set against the first that do not in the table below:
    // -128 passes and -129 fails, 65535 passes and 65536 fails.
    EXPECT_EQ(decoder.decode<std::int8_t>(JSValue(-128)), -128);
    EXPECT_EQ(decoder.decode<std::uint16_t>(JSNumber(65535.0)), 65535);
    // The lower end, -2^63, is a power of two and so exact as a double. It has to be accepted
    // although the upper end has no exact double.
    EXPECT_EQ(decoder.decode<std::int64_t>(JSValue(-9223372036854775808.0)), int64Min);
    EXPECT_EQ(decoder.decode<std::uint64_t>(JSNumber(uint64Max)), uint64Max);
    EXPECT_EQ(decoder.decode<float>(JSValue(double(std::numeric_limits<float>::max()))),
              std::numeric_limits<float>::max());

    // The rows with 2^63 and 2^64 as doubles are the delicate ones. The largest int64 rounds up to
    // 2^63 when converted to a double, so a test for "not greater than the maximum" would let 2^63
    // through. The 0.5 row is within the range but not whole, and a fraction is refused, not cut
    // off.
    struct Case {
        std::function<void()> decode;
        std::string message;
    } cases[] = {
        {[&] { decoder.decode<std::int8_t>(JSValue(-129)); }, "Parsed JSON number <-129> does not fit in Int8."},
        {[&] { decoder.decode<std::uint16_t>(JSNumber(65536.0)); },
         "Parsed JSON number <65536> does not fit in UInt16."},
        {[&] { decoder.decode<std::int32_t>(JSValue(2147483648.0)); },
         "Parsed JSON number <2147483648> does not fit in Int32."},
        {[&] { decoder.decode<std::int32_t>(JSNumber(0.5)); }, "Parsed JSON number <0.5> does not fit in Int32."},
        {[&] { decoder.decode<std::int64_t>(JSValue(9223372036854775808.0)); },
         "Parsed JSON number <9223372036854775808> does not fit in Int."},
        {[&] { decoder.decode<std::int64_t>(JSNumber(uint64Max)); },
         "Parsed JSON number <18446744073709551615> does not fit in Int."},
        {[&] { decoder.decode<std::uint64_t>(JSValue(18446744073709551616.0)); },
         "Parsed JSON number <18446744073709551616> does not fit in UInt."},
        {[&] { decoder.decode<std::uint32_t>(JSValue(-1)); }, "Parsed JSON number <-1> does not fit in UInt32."},
        {[&] { decoder.decode<std::int64_t>(JSValue(infinity)); }, "Parsed JSON number <inf> does not fit in Int."},
        {[&] { decoder.decode<float>(JSNumber(1e300)); }, "Parsed JSON number <1e+300> does not fit in Float."},
    };
    // The message also serves as the context, since it is different in each row.
    for (const auto& c : cases)
        expectFailure(thrownBy(c.decode), {Kind::dataCorrupted, c.message, {}}, c.message);
}

TEST(JSValueCoding, DecodingFailuresNameTheValueTheTypeAndThePath)
{
    // Encoded with default options and decoded with default options, so the unchanged tree is
    // known to decode and each failure comes from the one place a case alters.
    const JSValue valid = JSValueEncoder().encode(sample());
    struct Case {
        CodingPath path;
        std::optional<JSValue> value; // nullopt: the member is removed
        // Holds the kind and message only; the loop adds the path, which must be the very place
        // that was changed.
        Failure expected;
    } cases[] = {
        {{"text"}, 5, {Kind::typeMismatch, "5 was unable to be cast to String."}},
        {{"flag"}, "true", {Kind::typeMismatch, "true was unable to be cast to Bool."}},
        {{"small"}, 3000000000, {Kind::dataCorrupted, "Parsed JSON number <3000000000> does not fit in Int32."}},
        {{"huge"}, -1, {Kind::dataCorrupted, "Parsed JSON number <-1> does not fit in UInt."}},
        {{"byte"}, 256, {Kind::dataCorrupted, "Parsed JSON number <256> does not fit in UInt8."}},
        {{"ratio"}, true, {Kind::typeMismatch, "true was unable to be cast to Float."}},
        {{"inner"}, JSArray{1, 2}, {Kind::typeMismatch, "[1,2] was unable to be cast to Dictionary<String, JSValue>."}},
        {{"extra"}, "x", {Kind::typeMismatch, "x was unable to be cast to Dictionary<String, JSValue>."}},
        {{"scores"}, JSArray{}, {Kind::typeMismatch, "[] was unable to be cast to Dictionary<String, JSValue>."}},
        {{"tags"}, JSObject{{"a", 1}}, {Kind::typeMismatch, R"({"a":1} was unable to be cast to Array<JSValue>.)"}},
        {{"list"}, 2.5, {Kind::typeMismatch, "2.5 was unable to be cast to Array<JSValue>."}},
        {{"inner", "counts", 1u}, "two", {Kind::typeMismatch, "two was unable to be cast to Int32."}},
        {{"scores", "level2"}, "high", {Kind::typeMismatch, "high was unable to be cast to Double."}},
        {{"when"}, "2024-01-31T12:00:00Z", {Kind::typeMismatch, "2024-01-31T12:00:00Z was unable to be cast to Date."}},
        {{"data"}, "AAH+/w=", {Kind::dataCorrupted, "Encountered Data is not valid Base64."}},
        {{"data"}, JSArray{0}, {Kind::typeMismatch, "[0] was unable to be cast to String."}},
        {{"text"}, JSNull{}, {Kind::valueNotFound, "Expected String value but found null instead."}},
        {{"inner"}, JSNull{}, {Kind::valueNotFound, "Expected Inner value but found null instead."}},
        {{"extra"},
         JSNull{},
         {Kind::valueNotFound, "Expected Dictionary<String, JSValue> value but found null instead."}},
        {{"history", 1u, "counts", 0u},
         JSNull{},
         {Kind::valueNotFound, "Expected Int32 value but found null instead."}},
        {{"text"}, std::nullopt, {Kind::keyNotFound, R"(No value associated with key "text".)"}},
        {{"history", 0u, "label"}, std::nullopt, {Kind::keyNotFound, R"(No value associated with key "label".)"}},
    };
    for (const auto& c : cases) {
        // Works on a copy, so that one case's damage does not carry over into the next.
        JSValue changed = valid;
        setAt(changed, c.path, c.value);
        std::string context = c.expected.message;
        expectFailure(thrownBy([&] { JSValueDecoder().decode<Everything>(changed); }),
                      {c.expected.kind, c.expected.message, c.path}, context);
    }

    // Null, a missing key and extra members are all fine where the member allows them.
    JSValue lenient = valid;
    // Null in an optional member means absent, which the check below expects as nullopt.
    setAt(lenient, {"nickname"}, JSNull{});
    // A JSValue member accepts null as a value of its own, so it stays a JSNull and raises no
    // "found null" error.
    setAt(lenient, {"anything"}, JSNull{});
    // A key that is in no field list is passed over without an error.
    setAt(lenient, {"unknown"}, 1);
    Everything decoded = JSValueDecoder().decode<Everything>(lenient);
    EXPECT_EQ(decoded.nickname, std::nullopt);
    EXPECT_EQ(decoded.anything, JSValue(JSNull{}));

    // A failure at the root has an empty path, because no step has been taken yet.
    expectFailure(thrownBy([] { JSValueDecoder().decode<Inner>(JSValue(7)); }),
                  {Kind::typeMismatch, "7 was unable to be cast to Dictionary<String, JSValue>.", {}}, "root");
}

TEST(JSValueCoding, DatesThatDoNotFitTheStrategy)
{
    using Strategy = DateDecodingStrategy;
    // Accepts a single word, so that every other text exercises the path where a parser returns
    // nullopt.
    auto strictParser = [](std::string_view text) -> std::optional<JSDate> {
        return text == "now" ? std::optional<JSDate>(noon) : std::nullopt;
    };
    struct Case {
        // A value that does not fit a converting strategy counts as corrupted data, whether its
        // type or its content is wrong. Only the deferred strategy, which wants a JSDate as it is,
        // reports a type mismatch.
        Strategy strategy;
        JSValue value;
        Failure expected;
    } cases[] = {
        {Strategy::iso8601(), "yesterday", {Kind::dataCorrupted, "yesterday was not in the format expected for Date"}},
        {Strategy::iso8601(),
         "2024-01-31T12:00:00",
         {Kind::dataCorrupted, "2024-01-31T12:00:00 was not in the format expected for Date"}},
        {Strategy::iso8601(), JSNumber(5.0), {Kind::dataCorrupted, "5 was not in the format expected for String"}},
        {Strategy::formatted(strictParser),
         "later",
         {Kind::dataCorrupted, "later was not in the format expected for Date"}},
        {Strategy::formatted(strictParser),
         false,
         {Kind::dataCorrupted, "false was not in the format expected for String"}},
        {Strategy::secondsSince1970(), "soon", {Kind::dataCorrupted, "soon was not in the format expected for Double"}},
        // Outside the years 0001-9999, or not finite: no date the platform can write.
        {Strategy::secondsSince1970(), 1e12, {Kind::dataCorrupted, "1e+12 was not in the format expected for Date"}},
        {Strategy::millisecondsSince1970(),
         -infinity,
         {Kind::dataCorrupted, "-inf was not in the format expected for Date"}},
        {Strategy::deferredToDate(), januaryNoon, {Kind::typeMismatch, "1706702400 was unable to be cast to Date."}},
    };
    for (const auto& c : cases) {
        // Starts from a record that is valid in its other members, so the error can only come from
        // the replaced date.
        JSValue record = JSValueEncoder().encode(Stamped{noon, {}, 0});
        setAt(record, {"when"}, c.value);
        expectFailure(thrownBy([&] { JSValueDecoder({.dateStrategy = c.strategy}).decode<Stamped>(record); }),
                      {c.expected.kind, c.expected.message, {"when"}}, c.expected.message);
    }
    // The same parser does accept its own word, so the failures above are due to the texts and not
    // to the parser.
    EXPECT_EQ(JSValueDecoder({.dateStrategy = Strategy::formatted(strictParser)}).decode<JSDate>(JSValue("now")), noon);
}

TEST(JSValueCoding, CustomHookFailuresArePlacedUnderTheMemberPath)
{
    // Takes any arguments, so it can stand in for a hook without spelling out its parameters. The
    // path it throws is relative to the value the hook was given.
    auto failingHook = [](auto&&...) -> JSValue {
        throw CodingError(Kind::dataCorrupted, {"inside", 2u}, "hook refused");
    };
    Failure expected{Kind::dataCorrupted, "hook refused"};

    JSValueEncoder encoder({.dataStrategy = DataEncodingStrategy::custom(failingHook)});
    expectFailure(thrownBy([&] {
                      // Default records are enough: the hook runs even for empty bytes. The
                      // expected path joins the outer steps (element 0, then "data") to the hook's
                      // own ("inside", 2), and the second element is not reached.
                      encoder.encode(std::vector<Stamped>{{}, {}});
                  }),
                  {expected.kind, expected.message, {0u, "data", "inside", 2u}}, "encoding");

    JSValueDecoder decoder({.dateStrategy = DateDecodingStrategy::custom([](const JSValue&) -> JSDate {
                                throw CodingError(Kind::dataCorrupted, {"inside", 2u}, "hook refused");
                            })});
    // Encoded without the failing hook, so that only the decoder can throw.
    JSValue record = JSValueEncoder().encode(Stamped{noon, {}, 0});
    expectFailure(thrownBy([&] { decoder.decode<Stamped>(record); }),
                  {expected.kind, expected.message, {"when", "inside", 2u}}, "decoding");
}

TEST(JSValueCoding, EncodeJSObjectAndUnencodableValues)
{
    // A record and a string-keyed map both encode to an object; the cases below encode to
    // something else, or to nothing.
    EXPECT_EQ(JSValueEncoder().encodeJSObject(Inner{"x", {1}}), (JSObject{{"label", "x"}, {"counts", JSArray{1}}}));
    EXPECT_EQ(JSValueEncoder().encodeJSObject(std::map<std::string, bool>{{"on", true}}), (JSObject{{"on", true}}));

    // One case captures this by reference, so it has to outlive the loop that runs the cases.
    JSValueEncoder explicitNulls({.optionalStrategy = OptionalEncodingStrategy::explicitNulls});
    struct Case {
        // An absent optional fails in two ways. With explicit nulls it encodes to null, which is
        // then refused as an object; by default it already fails to become a JSValue. The date in
        // the last row lies too far back for ISO 8601 text, so its message falls back to seconds.
        std::function<void()> encode;
        std::string message;
    } cases[] = {
        {[] { JSValueEncoder().encodeJSObject(std::string("hi")); }, "hi was unable to be encoded as a JSObject"},
        {[] {
             JSValueEncoder().encodeJSObject(std::vector<int>{1, 2});
         },
         "[1,2] was unable to be encoded as a JSObject"},
        {[] { JSValueEncoder().encodeJSObject(JSValue(noon)); },
         "2024-01-31T12:00:00Z was unable to be encoded as a JSObject"},
        {[&] { explicitNulls.encodeJSObject(std::optional<Inner>()); }, "null was unable to be encoded as a JSObject"},
        {[] { JSValueEncoder().encodeJSObject(std::optional<Inner>()); },
         "undefined was unable to be encoded as a JSValue"},
        {[] {
             JSValueEncoder({.dateStrategy = DateEncodingStrategy::iso8601()})
                 .encode(JSDate{std::chrono::duration<double>(-1e12)});
         },
         "Unable to encode -1e+12 seconds since 1970 to JSValue"},
    };
    for (const auto& c : cases)
        expectFailure(thrownBy(c.encode), {Kind::invalidValue, c.message, {}}, c.message);
}

TEST(JSValueCoding, DescriptionOfEachKind)
{
    // These texts are for messages and are not JSON: a string at the top level has no quotes and
    // 1.0 is shown as 1. Inside arrays and objects strings are quoted and escaped, and an infinity
    // appears as "inf" in quotes. Dates lose their fraction, so .999 of a second still shows
    // second 00, and a date that cannot be written is given in seconds.
    struct Case {
        JSValue value;
        const char* text;
    } cases[] = {
        {"plain text", "plain text"},
        {true, "true"},
        {std::int64_t{-42}, "-42"},
        {0.1f, "0.1"},
        {1.0, "1"},
        {1e300, "1e+300"},
        {-infinity, "-inf"},
        {nan, "nan"},
        {JSNumber(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {JSNumber(0.25), "0.25"},
        {noon, "2024-01-31T12:00:00Z"},
        {JSDate{std::chrono::duration<double>(januaryNoon + 0.999)}, "2024-01-31T12:00:00Z"},
        {JSDate{std::chrono::duration<double>(nan)}, "nan seconds since 1970"},
        {JSNull{}, "null"},
        {JSArray{1, "a", JSNull{}, JSObject{{"d", noon}}}, R"([1,"a",null,{"d":"2024-01-31T12:00:00Z"}])"},
        {JSArray{infinity, JSObject{{"k", "v \"q\""}}}, R"(["inf",{"k":"v \"q\""}])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeJSValue(c.value), c.text);
}

} // namespace
