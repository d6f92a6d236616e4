// A plugin call on its own: its getters over options as the page sends them (parsed
// from JSON text), its answers as the bridge receives them, call results as JSON,
// and the store of kept calls under threads.

#include "Keelson/Bridge/StoredCalls.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugin/KELPluginCall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace keelson;
using testing::ElementsAre;

namespace {

// Parses the text and returns its top-level object. A parse failure is recorded against the
// running test and gives an empty object, so the test goes on. The text must hold an object at its
// top level, because the result of as<JSObject>() is dereferenced without a check.
JSObject optionsOf(const std::string& json)
{
    auto parsed = parseJSON(json);
    EXPECT_TRUE(parsed) << json;
    return parsed ? *parsed->as<JSObject>() : JSObject{};
}

// A call whose answers are recorded.
struct RecordedCall {
    // Both handlers capture this, so a RecordedCall has to stay where it was built; a copy would
    // share the call while the answers still went to the first object's vectors.
    explicit RecordedCall(const std::string& optionsJson = "{}")
        : call(std::make_shared<KELPluginCall>(
              "cb", "method", optionsOf(optionsJson),
              [this](KELPluginCallResult result, const KELPluginCall& answered) {
                  successes.push_back(std::move(result));
                  // Notes the flag at the moment of the answer, since a test may change it on the
                  // same call afterwards.
                  savedAtAnswer.push_back(answered.keepAlive());
              },
              [this](const KELPluginCallError& error) { errors.push_back(error); }))
    {
    }
    std::vector<KELPluginCallResult> successes;
    std::vector<bool> savedAtAnswer;
    std::vector<KELPluginCallError> errors;
    // Declared last so that the vectors its handlers write to are built before it and outlive this
    // reference to it.
    KELPluginCallPtr call;
};

// One option for each kind of JSON value. "text" holds the word true, which shows whether a getter
// converts texts, and "when" and "word" are a text that is a date and one that is not.
const std::string pageOptions = R"({"yes":true,"no":false,"one":1,"zero":0,"half":0.5,"text":"true","nothing":null,)"
                                R"("list":[1,"a"],"object":{"k":"v"},"when":"2024-01-31T12:00:00Z","word":"soon"})";

// The getter with a default also takes numbers, where anything but zero counts as true (0.5 gives
// true). The one without a default takes real booleans and gives nothing for 1, 0 or 0.5.
TEST(PluginCallOptions, BooleansFromThePageReadThroughEveryBooleanGetterButTextsDoNot)
{
    RecordedCall recorded(pageOptions);
    const KELPluginCall& call = *recorded.call;
    // Asking with both defaults separates a value that was read from a fallback: "zero" gives
    // false twice, so it was read, while "text" gives false and then true, so the default came
    // back.
    struct Case {
        const char* key;
        bool withFalseDefault;
        bool withTrueDefault;
        std::optional<bool> container;
    } cases[] = {
        {"yes", true, true, true},
        {"no", false, false, false},
        {"one", true, true, std::nullopt},
        {"zero", false, false, std::nullopt},
        {"half", true, true, std::nullopt},
        {"text", false, true, std::nullopt},
        {"nothing", false, true, std::nullopt},
        {"missing", false, true, std::nullopt},
        {"object", false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(call.getBool(c.key, false), c.withFalseDefault);
        EXPECT_EQ(call.getBool(c.key, true), c.withTrueDefault);
        EXPECT_EQ(call.getBool(c.key), c.container);
    }
}

TEST(PluginCallOptions, GettersWithDefaultsAnswerOnlyForTheirKind)
{
    RecordedCall recorded(pageOptions);
    const KELPluginCall& call = *recorded.call;
    EXPECT_EQ(call.getString("text", "d"), "true");
    EXPECT_EQ(call.getString("one", "d"), "d");
    EXPECT_EQ(call.getString("missing", "d"), "d");
    EXPECT_EQ(call.getNumber("half", JSNumber(9.0)), JSNumber(0.5));
    // A boolean reads as a number here, true as the integer 1, whereas the text "true" in the next
    // check falls back to the default.
    EXPECT_EQ(call.getNumber("yes", JSNumber(9.0)), JSNumber(std::int64_t{1}));
    EXPECT_EQ(call.getNumber("text", JSNumber(9.0)), JSNumber(9.0));
    EXPECT_EQ(call.getObject("object", {}), (JSObject{{"k", "v"}}));
    // A list is not an object, so the caller's default comes back and not an empty object.
    EXPECT_EQ(call.getObject("list", {{"d", 1}}), (JSObject{{"d", 1}}));
    // The whole set of options comes back equal to what was parsed, with the null member still in
    // it.
    EXPECT_EQ(call.dictionaryRepresentation(), optionsOf(pageOptions));
}

TEST(PluginCallOptions, HasOptionIsFalseForNullAndTrueForFalseAndZero)
{
    RecordedCall recorded(pageOptions);
    // The key is present but holds null, and that counts the same as a key that is missing.
    EXPECT_FALSE(recorded.call->hasOption("nothing"));
    EXPECT_FALSE(recorded.call->hasOption("missing"));
    EXPECT_TRUE(recorded.call->hasOption("no"));
    EXPECT_TRUE(recorded.call->hasOption("zero"));
}

TEST(PluginCallOptions, DatesReadFromDatesAndISOTextsOnly)
{
    RecordedCall recorded(pageOptions);
    const KELPluginCall& call = *recorded.call;
    JSDate fallback{std::chrono::duration<double>(42)};
    // 1706702400 seconds after the start of 1970 is 2024-01-31T12:00:00Z, the text stored under
    // "when".
    JSDate expected{std::chrono::duration<double>(1706702400)};
    EXPECT_EQ(call.getDate("when", fallback), expected);
    // The fallback stands in for a missing key or another kind of value, not for a text that fails
    // to parse. Callers who pass a fallback must still expect an empty result.
    EXPECT_EQ(call.getDate("word", fallback), std::nullopt) << "a text that is no date gives nothing";
    EXPECT_EQ(call.getDate("one", fallback), fallback);
    EXPECT_EQ(call.getDate("missing", fallback), fallback);
    EXPECT_EQ(call.getDate("when"), std::nullopt) << "the container reads date values only";

    // Built by native code with a real date value, which JSON text cannot carry. The handlers may
    // be left empty because this call is never answered, and without a method name the name is
    // empty.
    KELPluginCall native("cb", {{"at", expected}}, {}, {});
    EXPECT_EQ(native.getDate("at", fallback), expected);
    // The getter without a fallback finds the date here because the option is a date value; above,
    // the same moment as text gave nothing.
    EXPECT_EQ(native.getDate("at"), expected);
    EXPECT_EQ(native.methodName(), "");
}

TEST(PluginCallOptions, TheDateFormatterIsSharedAndReplaceable)
{
    RecordedCall recorded(pageOptions);
    auto formatter = std::make_shared<KELDateFormatter>();
    formatter->parse = [](std::string_view text) -> std::optional<JSDate> {
        if (text == "soon")
            return JSDate{std::chrono::duration<double>(1)};
        return std::nullopt;
    };
    // The formatter belongs to the class, not to one call, so it takes effect on a call that was
    // built before it was set.
    KELPluginCall::setJsDateFormatter(formatter);
    EXPECT_EQ(recorded.call->getDate("word", std::nullopt), JSDate{std::chrono::duration<double>(1)});
    // The replacement is used alone: an ISO text it does not know gives nothing, with no second
    // try by the default formatter.
    EXPECT_EQ(recorded.call->getDate("when", std::nullopt), std::nullopt);
    // Null brings the default formatter back. Without this step the replacement would stay in
    // force for later tests in the same process.
    KELPluginCall::setJsDateFormatter(nullptr);
    EXPECT_EQ(recorded.call->getDate("when", std::nullopt), JSDate{std::chrono::duration<double>(1706702400)});
}

TEST(PluginCallOptions, ContainerGettersAnswerNothingForAnotherKind)
{
    RecordedCall recorded(R"({"two":2,"twoPointFive":2.5,"big":1e300,"text":"t","list":[1],"object":{},"null":null})");
    const KELPluginCall& call = *recorded.call;
    EXPECT_EQ(call.getInt("two"), 2);
    // A fraction is not cut down to 2; a number that is no whole number has no integer value.
    EXPECT_EQ(call.getInt("twoPointFive"), std::nullopt);
    EXPECT_EQ(call.getInt("text"), std::nullopt);
    EXPECT_EQ(call.getDouble("twoPointFive"), 2.5);
    EXPECT_EQ(call.getFloat("two"), 2.0f);
    // 1e300 is far above the largest float, about 3.4e38, and gives nothing instead of infinity.
    EXPECT_EQ(call.getFloat("big"), std::nullopt);
    EXPECT_EQ(call.getString("text"), "t");
    EXPECT_EQ(call.getString("two"), std::nullopt);
    EXPECT_EQ(call.getArray("list"), (JSArray{JSNumber(std::int64_t{1})}));
    EXPECT_EQ(call.getArray("object"), std::nullopt);
    EXPECT_EQ(call.getObject("object"), JSObject{});
    EXPECT_EQ(call.getObject("null"), std::nullopt);
    // getValue tells a null from a missing key: the first is a JSNull value, the second is no
    // value. hasOption treats the two alike.
    EXPECT_EQ(call.getValue("null"), JSValue(JSNull{}));
    EXPECT_EQ(call.getValue("missing"), std::nullopt);
    // Stops the test on a null pointer, which the next line would dereference.
    ASSERT_NE(call.getAny("text"), nullptr);
    EXPECT_EQ(*call.getAny("text"), JSValue("t"));
}

// A record with one plain field and one optional field, used for both decoding options and
// encoding an answer.
struct Volume {
    std::int64_t level = 0;
    std::optional<std::string> label;
};

} // namespace

// A specialization has to be declared in a namespace that encloses keelson, so the unnamed
// namespace is closed before it and opened again after it. Volume can still be named here because
// its unnamed namespace belongs to the same file.
template <>
struct keelson::JSCodable<Volume> {
    static constexpr const char* name = "Volume";
    // Pairs each JSON key with its member. A member added to Volume has to be listed here as well
    // to take part in decoding and encoding.
    static constexpr auto fields = std::tuple{field("level", &Volume::level), field("label", &Volume::label)};
};

namespace {

TEST(PluginCallOptions, OptionsDecodeIntoARecord)
{
    RecordedCall recorded(R"({"level":3})");
    auto volume = recorded.call->decode<Volume>();
    EXPECT_EQ(volume.level, 3);
    // The options have no "label", which an optional member accepts and reports as empty.
    EXPECT_EQ(volume.label, std::nullopt);

    RecordedCall wrong(R"({"level":"loud"})");
    // Decoding is strict where the getters are lenient: a text in place of the integer throws,
    // while getInt would give nothing.
    EXPECT_THROW(wrong.call->decode<Volume>(), CodingError);
}

// One call is answered three times, and the handler runs for each answer, in order.
TEST(PluginCallAnswers, ResolveFormsHandTheirDataToTheSuccessHandler)
{
    RecordedCall recorded;
    recorded.call->resolve();
    recorded.call->resolve({{"a", 1}});
    recorded.call->resolve(Volume{5, "max"}, JSValueEncoder());
    ASSERT_EQ(recorded.successes.size(), 3u);
    // An answer without data stays distinct from an answer with an empty object.
    EXPECT_EQ(recorded.successes[0].data(), std::nullopt);
    EXPECT_EQ(recorded.successes[1].data(), (JSObject{{"a", 1}}));
    EXPECT_EQ(recorded.successes[2].data(), (JSObject{{"level", 5}, {"label", "max"}}));
    EXPECT_TRUE(recorded.errors.empty());
}

TEST(PluginCallAnswers, AValueThatDoesNotEncodeRejectsWithTheCallersText)
{
    RecordedCall recorded;
    // A text can be encoded as a value, but an answer has to be an object, so resolve turns into a
    // rejection. The function passed last builds the message from the coding error.
    recorded.call->resolve(std::string("not an object"), JSValueEncoder(),
                           [](const CodingError& error) { return "cannot answer: " + error.debugDescription; });
    // Without a message function the coding error's own description becomes the message.
    recorded.call->resolve(std::nan(""), JSValueEncoder());
    ASSERT_EQ(recorded.errors.size(), 2u);
    EXPECT_EQ(recorded.errors[0].message(), "cannot answer: not an object was unable to be encoded as a JSObject");
    EXPECT_EQ(recorded.errors[0].code(), std::nullopt);
    ASSERT_TRUE(recorded.errors[0].error().has_value());
    // The coding error travels along as a platform error under its own domain, so a receiver can
    // tell it from other rejections even though no code is set.
    EXPECT_EQ(recorded.errors[0].error()->domain, "keelson.coding");
    EXPECT_EQ(recorded.errors[0].data(), std::nullopt);
    EXPECT_EQ(recorded.errors[1].message(), "Unable to encode nan to JSValue");
    EXPECT_TRUE(recorded.successes.empty());
}

TEST(PluginCallAnswers, RejectionsCarryMessageCodeErrorAndDataUnderTheDataKey)
{
    RecordedCall recorded;
    recorded.call->reject("bad", "E1", platform::Error{"net", -1009, "offline"}, JSObject{{"x", 1}});
    recorded.call->reject("plain");
    recorded.call->unimplemented();
    recorded.call->unavailable("not on Linux");
    ASSERT_EQ(recorded.errors.size(), 4u);
    EXPECT_EQ(recorded.errors[0].code(), "E1");
    EXPECT_EQ(recorded.errors[0].error(), (platform::Error{"net", -1009, "offline"}));
    // The caller's object is wrapped, not merged: {"x":1} arrives as {"data":{"x":1}}.
    EXPECT_EQ(recorded.errors[0].data(), (JSObject{{"data", JSObject{{"x", 1}}}}));
    EXPECT_EQ(recorded.errors[1].code(), std::nullopt);
    // A rejection without data has none, whereas unimplemented() and unavailable() below carry an
    // empty object under "data".
    EXPECT_EQ(recorded.errors[1].data(), std::nullopt);
    EXPECT_EQ(recorded.errors[2].message(), "not implemented");
    EXPECT_EQ(recorded.errors[2].code(), "UNIMPLEMENTED");
    EXPECT_EQ(recorded.errors[2].data(), (JSObject{{"data", JSObject{}}}));
    EXPECT_EQ(recorded.errors[3].message(), "not on Linux");
    EXPECT_EQ(recorded.errors[3].code(), "UNAVAILABLE");
    EXPECT_EQ(recorded.errors[3].data(), (JSObject{{"data", JSObject{}}}));
}

// save(), keepAlive() and setIsSaved() work on one flag. Three answers given before saving, after
// saving and after clearing see false, true and false.
TEST(PluginCallAnswers, TheKeepAliveFlagIsReadAtEachAnswer)
{
    RecordedCall recorded;
    EXPECT_FALSE(recorded.call->isSaved());
    recorded.call->resolve();
    recorded.call->save();
    EXPECT_TRUE(recorded.call->keepAlive());
    recorded.call->resolve();
    recorded.call->setIsSaved(false);
    recorded.call->resolve();
    EXPECT_THAT(recorded.savedAtAnswer, ElementsAre(false, true, false));
}

// Rendering gives either a text or a failure. NaN and an unprintable date fail as notJSON, a text
// with broken encoding as notUnicode.
TEST(CallResultJSON, DatesBecomeISOTextAndWhatJSONCannotHoldFails)
{
    JSDate date{std::chrono::duration<double>(1706702400)};
    // 1e12 seconds lies beyond the year 33000, which the four-digit year cannot show. The byte
    // 0xC3 opens a two-byte UTF-8 sequence and has nothing after it.
    struct Case {
        const char* name;
        JSObject result;
        std::optional<std::string> text;
        CallResultJSON::Failure failure;
    } cases[] = {
        {"nested dates",
         {{"d", date}, {"l", JSArray{JSObject{{"e", date}}}}},
         R"({"d":"2024-01-31T12:00:00Z","l":[{"e":"2024-01-31T12:00:00Z"}]})",
         CallResultJSON::Failure::none},
        {"members in their order", {{"z", 1}, {"a", JSNull{}}}, R"({"z":1,"a":null})", CallResultJSON::Failure::none},
        {"not a number", {{"n", std::nan("")}}, std::nullopt, CallResultJSON::Failure::notJSON},
        {"a date past the year 9999",
         {{"d", JSDate{std::chrono::duration<double>(1e12)}}},
         std::nullopt,
         CallResultJSON::Failure::notJSON},
        {"no UTF-8", {{"t", std::string("\xc3")}}, std::nullopt, CallResultJSON::Failure::notUnicode},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rendered = renderCallResultJSON(c.result);
        EXPECT_EQ(rendered.text, c.text);
        EXPECT_EQ(rendered.failure, c.failure);
    }
}

TEST(StoredCalls, SavedCallsAreFoundReplacedAndReleasedFromManyThreads)
{
    StoredCalls store;
    // The handlers are null because the store merely keeps these calls and nothing answers them.
    auto callWithId = [](const std::string& id) {
        return std::make_shared<KELPluginCall>(id, JSObject{}, nullptr, nullptr);
    };
    auto first = callWithId("same");
    auto second = callWithId("same");
    store.save(first);
    // The id is the key, so the second call takes the place of the first, and a single release
    // then leaves nothing under it.
    store.save(second);
    EXPECT_EQ(store.find("same"), second);
    store.release("same");
    EXPECT_EQ(store.find("same"), nullptr);

    constexpr int threadCount = 8;
    constexpr int callsPerThread = 200;
    std::vector<std::thread> threads;
    std::atomic<int> misses{0};
    // The thread number is captured by value, since the loop goes on changing t while the threads
    // run. It makes the ids of the threads distinct, so a miss can come from the store alone and
    // not from another thread's release.
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < callsPerThread; ++i) {
                std::string id = std::to_string(t) + "-" + std::to_string(i);
                store.save(callWithId(id));
                if (!store.find(id))
                    ++misses;
                // Even calls are released and odd ones kept, which is why 3-1 is found after the
                // joins and 3-2 is not. Each thread leaves 100 calls behind.
                if (i % 2 == 0)
                    store.release(id);
            }
        });
    // The joins have to come before the checks below, which depend on every save and release being
    // done.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_NE(store.find("3-1"), nullptr);
    EXPECT_EQ(store.find("3-2"), nullptr);
    store.removeAll();
    EXPECT_EQ(store.find("3-1"), nullptr);
}

} // namespace
