/*
 * Checks when stored delay conditions stop holding back an update. Conditions live as JSON text in
 * the user defaults; checkCancelDelay() reads them, drops those that are met or unreadable, logs a
 * line for each and writes the rest back. The fixture controls the clock, the app version and the
 * defaults file, and most tests run tables of one condition at a time. Later tests cover whole
 * lists, persistence and the order of calls over switches and launches.
 */
#include "TidewellKeelsonUpdater/Plugin/DelayUpdateUtils.h"

#include "Platform/Store/UserDefaults.h"
#include "Platform/Text/Iso8601.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testing_support::printedBy;
using tidewell::CancelDelaySource;
using tidewell::DelayUntilNext;
using tidewell::DelayUpdateUtils;

namespace {

constexpr auto killed = CancelDelaySource::killed;
constexpr auto background = CancelDelaySource::background;
constexpr auto foreground = CancelDelaySource::foreground;

// 2030-01-01T00:00:00Z
const DelayUpdateUtils::Time wentToBackground{std::chrono::milliseconds(1893456000000)};
// Every re-evaluation ends with this line, even when nothing was removed, so check() verifies it
// once and cuts it off.
const std::string savedLine = "[T] I: Delay update saved\n";

struct Outcome {
    std::string line;
    bool kept;
};

// The utils read the clock through a lambda over now, so a test moves time by assigning to that
// member and never has to wait.
class DelayConditions : public testing::Test {
protected:
    // The version is dereferenced unchecked and must be a full semantic version. Each call gives a
    // new object over the same defaults, which is how a test plays the next launch.
    DelayUpdateUtils makeUtils(const std::string& version = "1.2.3")
    {
        return DelayUpdateUtils(defaults, *platform::SemanticVersion::parse(version), logger, [this] { return now; });
    }

    // Writing the text directly goes around setMultiDelay(), so a test can store anything,
    // including text that is not JSON.
    void store(const std::string& text) { defaults.set(DelayUpdateUtils::delayConditionsKey, text); }
    std::optional<std::string> stored() const { return defaults.string(DelayUpdateUtils::delayConditionsKey); }

    // The lines of one re-evaluation, without the closing save line (checked here).
    std::string check(CancelDelaySource source)
    {
        std::string printed = printedBy([&] { utils.checkCancelDelay(source); });
        EXPECT_TRUE(printed.ends_with(savedLine)) << printed;
        // The check above does not stop the function, so the output may be shorter than the save
        // line. The minimum keeps the unsigned subtraction from wrapping around; the result is
        // then just empty.
        return printed.substr(0, printed.size() - std::min(printed.size(), savedLine.size()));
    }

    // One condition alone: what the evaluation logged and whether it is still stored.
    Outcome evaluate(const std::string& kind, const std::string& value, CancelDelaySource source)
    {
        // Kind and value are pasted in without escaping, so a case must not contain quotes or
        // backslashes.
        store(R"([{"kind":")" + kind + R"(","value":")" + value + R"("}])");
        Outcome outcome{check(source), false};
        // The count is read after the check because the check writes the surviving conditions
        // back: 1 means kept, 0 means removed.
        outcome.kept = utils.storedConditionCount() == 1;
        return outcome;
    }

    // Members are built in this order and each needs earlier ones: the file path needs the folder,
    // the defaults need the path, and the utils need defaults, logger and clock.
    testing_support::TemporaryDirectory folder;
    const std::filesystem::path defaultsFile = folder.path() / "Preferences" / "defaults.json";
    platform::UserDefaults defaults{defaultsFile};
    // The labels are replaced with single letters, which is why expected lines begin with "[T] I:
    // " or "[T] E: ".
    std::shared_ptr<tidewell::Logger> logger = std::make_shared<tidewell::Logger>(
        "T", keelson::JSObject{{"labels", keelson::JSObject{{"error", "E"}, {"info", "I"}}}});
    DelayUpdateUtils::Time now = wentToBackground;
    DelayUpdateUtils utils = makeUtils();
};

// sinceBackground is how far the clock stands past wentToBackground. It matters only in tests
// whose run function applies it.
struct Case {
    std::string kind;
    std::string value;
    CancelDelaySource source;
    std::chrono::milliseconds sinceBackground;
    bool kept;
    std::string line;
};

// The run function is passed in because kinds need different preparation, such as a stored
// timestamp or a moved clock. Lines are compared whole, so a condition that logged twice would
// fail.
void expectOutcomes(const std::vector<Case>& cases, const std::function<Outcome(const Case&)>& run)
{
    for (const auto& c : cases) {
        auto outcome = run(c);
        EXPECT_EQ(outcome.kept, c.kept) << c.kind << " " << c.value;
        EXPECT_EQ(outcome.line, c.line + "\n") << c.kind << " " << c.value;
    }
}

TEST_F(DelayConditions, BackgroundDelayEndsOnlyOnAReturnToTheForegroundAfterItsTime)
{
    // The elapsed time has to exceed the value: 60000 ms against 60000 is kept, 61000 is not. Text
    // that is not a whole number in range, such as "soon", "5ms" or twenty nines, counts as 0, so
    // 1 ms is enough. "+5" reads as 5, and "-5" stays negative, so even 0 ms exceeds it.
    const std::vector<Case> cases{
        {"background", "60000", killed, 0ms, true,
         "[T] I: Background delay (value: 60000) condition kept at index 0 (source: KILLED)"},
        {"background", "60000", background, 90000ms, true,
         "[T] I: Background delay (value: 60000) condition kept at index 0 (source: BACKGROUND)"},
        {"background", "60000", foreground, 30000ms, true,
         "[T] I: Background delay (value: 60000) condition kept at index 0 (source: FOREGROUND)"},
        {"background", "60000", foreground, 60000ms, true,
         "[T] I: Background delay (value: 60000) condition kept at index 0 (source: FOREGROUND)"},
        {"background", "60000", foreground, 61000ms, false,
         "[T] I: Background condition (value: 60000) deleted at index 0. Delta: 61000, longValue: 60000"},
        {"background", "", foreground, 0ms, true,
         "[T] I: Background delay (value: ) condition kept at index 0 (source: FOREGROUND)"},
        {"background", "", foreground, 1ms, false,
         "[T] I: Background condition (value: ) deleted at index 0. Delta: 1, longValue: 0"},
        {"background", "soon", foreground, 1ms, false,
         "[T] I: Background condition (value: soon) deleted at index 0. Delta: 1, longValue: 0"},
        {"background", "+5", foreground, 5ms, true,
         "[T] I: Background delay (value: +5) condition kept at index 0 (source: FOREGROUND)"},
        {"background", "+-5", foreground, 1ms, false,
         "[T] I: Background condition (value: +-5) deleted at index 0. Delta: 1, longValue: 0"},
        {"background", "-5", foreground, 0ms, false,
         "[T] I: Background condition (value: -5) deleted at index 0. Delta: 0, longValue: -5"},
        {"background", "5ms", foreground, 1ms, false,
         "[T] I: Background condition (value: 5ms) deleted at index 0. Delta: 1, longValue: 0"},
        {"background", "99999999999999999999", foreground, 1ms, false,
         "[T] I: Background condition (value: 99999999999999999999) deleted at index 0. Delta: 1, longValue: 0"},
        // A clock that went back counts as no time at all.
        {"background", "0", foreground, -10ms, true,
         "[T] I: Background delay (value: 0) condition kept at index 0 (source: FOREGROUND)"},
        // Unknown kinds are background delays.
        {"weekly", "10", foreground, 11ms, false,
         "[T] I: Background condition (value: 10) deleted at index 0. Delta: 11, longValue: 10"},
    };
    expectOutcomes(cases, [&](const Case& c) {
        // The timestamp is stored anew for each case, and the clock is set relative to it, so the
        // difference the utils compute is exactly sinceBackground.
        defaults.set(DelayUpdateUtils::backgroundTimestampKey, wentToBackground.time_since_epoch().count());
        now = wentToBackground + c.sinceBackground;
        return evaluate(c.kind, c.value, c.source);
    });
}

TEST_F(DelayConditions, WithoutABackgroundTimestampTheWholeTimeSince1970Counts)
{
    // A missing timestamp reads as 0, so the elapsed time is the clock itself: 5000 ms, which
    // exceeds 4000.
    now = DelayUpdateUtils::Time(std::chrono::milliseconds(5000));
    auto outcome = evaluate("background", "4000", foreground);
    EXPECT_FALSE(outcome.kept);
    EXPECT_EQ(outcome.line,
              "[T] I: Background condition (value: 4000) deleted at index 0. Delta: 5000, longValue: 4000\n");
}

TEST_F(DelayConditions, KillDelayEndsOnlyAtTheNextLaunch)
{
    // Neither the value nor the time counts for this kind. Only the killed source removes it, and
    // the 999999 ms case shows that waiting does not.
    const std::vector<Case> cases{
        {"kill", "", killed, 0ms, false, "[T] I: Kill delay (value: ) condition removed at index 0 after app kill"},
        {"kill", "x", background, 0ms, true,
         "[T] I: Kill delay (value: x) condition kept at index 0 (source: BACKGROUND)"},
        {"kill", "", foreground, 999999ms, true,
         "[T] I: Kill delay (value: ) condition kept at index 0 (source: FOREGROUND)"},
    };
    expectOutcomes(cases, [&](const Case& c) {
        now = wentToBackground + c.sinceBackground;
        return evaluate(c.kind, c.value, c.source);
    });
}

TEST_F(DelayConditions, DateDelayEndsOnceTheDateHasPassed)
{
    // The clock stands at 2030-01-01T00:00:00.000Z, whatever the source.
    const std::vector<Case> cases{
        {"date", "", killed, 0ms, false, "[T] E: Date delay (value: ) condition removed due to empty value at index 0"},
        {"date", "next week", foreground, 0ms, false,
         "[T] E: Date delay (value: next week) condition removed due to parsing issue at index 0"},
        // Stored dates carry fractional seconds, and are read only with them.
        {"date", "2031-01-01T00:00:00Z", background, 0ms, false,
         "[T] E: Date delay (value: 2031-01-01T00:00:00Z) condition removed due to parsing issue at index 0"},
        {"date", "2029-12-31T23:59:59.999Z", background, 0ms, false,
         "[T] I: Date delay (value: 2029-12-31T23:59:59.999Z) condition removed due to expired date at index 0"},
        {"date", "2030-01-01T00:00:00.000Z", killed, 0ms, true,
         "[T] I: Date delay (value: 2030-01-01T00:00:00.000Z) condition kept at index 0"},
        {"date", "2030-01-01T01:00:00.000+01:00", foreground, 0ms, true,
         "[T] I: Date delay (value: 2030-01-01T01:00:00.000+01:00) condition kept at index 0"},
        {"date", "2030-06-01T12:00:00.5Z", foreground, 0ms, true,
         "[T] I: Date delay (value: 2030-06-01T12:00:00.5Z) condition kept at index 0"},
    };
    // The clock is left at its starting value. A date equal to it is kept, because only an earlier
    // one has expired; 01:00 at +01:00 is that same instant and is kept too, while one millisecond
    // earlier is removed.
    expectOutcomes(cases, [&](const Case& c) { return evaluate(c.kind, c.value, c.source); });
}

TEST_F(DelayConditions, NativeVersionDelayEndsOnceTheAppReachesTheVersion)
{
    // The app is at 1.2.3.
    const std::vector<Case> cases{
        {"nativeVersion", "", killed, 0ms, false,
         "[T] E: Native version delay (value: ) condition removed due to empty value at index 0"},
        {"nativeVersion", "1.3", foreground, 0ms, false,
         "[T] E: Native version delay (value: 1.3) condition removed due to parsing issue at index 0: " +
             platform::SemanticVersion::parse("1.3").error()},
        {"nativeVersion", "1.2.3", background, 0ms, false,
         "[T] I: Native version delay (value: 1.2.3) condition removed due to above limit at index 0"},
        {"nativeVersion", "1.2.3+build.9", background, 0ms, false,
         "[T] I: Native version delay (value: 1.2.3+build.9) condition removed due to above limit at index 0"},
        {"nativeVersion", "1.2.3-beta", background, 0ms, false,
         "[T] I: Native version delay (value: 1.2.3-beta) condition removed due to above limit at index 0"},
        {"nativeVersion", "1.0.0", killed, 0ms, false,
         "[T] I: Native version delay (value: 1.0.0) condition removed due to above limit at index 0"},
        {"nativeVersion", "1.2.4", killed, 0ms, true,
         "[T] I: Native version delay (value: 1.2.4) condition kept at index 0"},
        {"nativeVersion", "1.10.0-rc.1", foreground, 0ms, true,
         "[T] I: Native version delay (value: 1.10.0-rc.1) condition kept at index 0"},
    };
    // The condition goes once the app version is equal or higher in semantic version order. Build
    // metadata is ignored there and 1.2.3-beta comes before 1.2.3, so both are reached at 1.2.3.
    // Numbers compare as numbers, so 1.10.0-rc.1 is still ahead. "1.3" lacks its third part and
    // fails to parse.
    expectOutcomes(cases, [&](const Case& c) { return evaluate(c.kind, c.value, c.source); });
}

TEST_F(DelayConditions, WritesBackOnlyTheKeptConditionsInOrderEachWithAValue)
{
    now = wentToBackground + 1h;
    // The list mixes a missing value, an expired date, an unneeded key, and an unknown kind with a
    // number as its value, so one pass shows both the filtering and the clean-up of what is
    // written back.
    store(R"([{"kind":"kill"},{"kind":"date","value":"2020-01-01T00:00:00.000Z"},)"
          R"({"kind":"nativeVersion","value":"9.0.0","extra":1},{"kind":"weekly","value":42},)"
          R"({"kind":"background","value":"100"}])");
    // The index is the position in the list as read. Removing the date at 1 does not shift the
    // later ones, which still log as 2, 3 and 4.
    EXPECT_EQ(check(background),
              "[T] I: Kill delay (value: ) condition kept at index 0 (source: BACKGROUND)\n"
              "[T] I: Date delay (value: 2020-01-01T00:00:00.000Z) condition removed due to expired date at index 1\n"
              "[T] I: Native version delay (value: 9.0.0) condition kept at index 2\n"
              "[T] I: Background delay (value: ) condition kept at index 3 (source: BACKGROUND)\n"
              "[T] I: Background delay (value: 100) condition kept at index 4 (source: BACKGROUND)\n");
    // What is written back is rebuilt from the parsed conditions: the extra key is gone, "weekly"
    // has become "background", and the missing value and the number 42 have both become empty
    // text.
    EXPECT_EQ(stored(),
              R"([{"kind":"kill","value":""},{"kind":"nativeVersion","value":"9.0.0"},)"
              R"({"kind":"background","value":""},{"kind":"background","value":"100"}])");

    // Written back even when nothing changes, and read back from the file.
    store(R"([ {"value":"1","kind":"kill"} ])");
    // The lines are of no interest here. A second UserDefaults on the same file then shows that
    // the rewritten text, without the spaces and with kind first, reached the disk.
    check(foreground);
    EXPECT_EQ(platform::UserDefaults(defaultsFile).string(DelayUpdateUtils::delayConditionsKey),
              R"([{"kind":"kill","value":"1"}])");
}

TEST_F(DelayConditions, TextThatIsNotAnArrayOfObjectsCountsAsNoConditions)
{
    // A single element that is not an object makes the whole text count as none, while an empty
    // object still counts as a condition until it is evaluated.
    struct TextCase {
        std::optional<std::string> text;
        std::size_t count;
    };
    const std::vector<TextCase> cases{
        {std::nullopt, 0},
        {"", 0},
        {"not json", 0},
        {R"({"kind":"kill"})", 0},
        {R"([{"kind":"kill"}, "kill"])", 0},
        {"[]", 0},
        {R"([{"kind":"kill"},{}])", 2},
        {R"([{"kind":"kill"},{"kind":"date"},{"kind":"nativeVersion"}])", 3},
    };
    for (const auto& c : cases) {
        if (c.text)
            store(*c.text);
        else
            defaults.remove(DelayUpdateUtils::delayConditionsKey);
        EXPECT_EQ(utils.storedConditionCount(), c.count) << c.text.value_or("(absent)");
        // Even with nothing to evaluate, the check stores "[]", so unreadable text or an absent
        // key is replaced by a valid empty list.
        if (c.count == 0) {
            EXPECT_EQ(check(foreground), "") << c.text.value_or("(absent)");
            EXPECT_EQ(stored(), "[]");
        }
    }
}

TEST_F(DelayConditions, AnObjectWithoutATextKindIsDropped)
{
    // A kind that is not text is dropped with an error, unlike an unknown text kind, which is
    // treated as a background delay.
    store(R"([{"kind":5,"value":"1"},{"kind":"kill"}])");
    EXPECT_EQ(check(foreground),
              "[T] E: Delay condition without a kind removed at index 0\n"
              "[T] I: Kill delay (value: ) condition kept at index 1 (source: FOREGROUND)\n");
    EXPECT_EQ(stored(), R"([{"kind":"kill","value":""}])");
}

TEST_F(DelayConditions, SetAndCancelAndTheBackgroundTimestampPersistAndLog)
{
    std::string printed = printedBy([&] {
        EXPECT_TRUE(utils.setMultiDelay(R"([{"kind":"kill","value":""}])"));
        utils.setBackgroundTimestamp(1234567890123);
    });
    EXPECT_EQ(printed, "[T] I: Delay update saved\n[T] I: Background timestamp saved\n");
    // A second UserDefaults reads the file afresh, which proves that the values were saved and are
    // not just held in memory by the first.
    platform::UserDefaults reread(defaultsFile);
    EXPECT_EQ(reread.string(DelayUpdateUtils::delayConditionsKey), R"([{"kind":"kill","value":""}])");
    EXPECT_EQ(reread.integer(DelayUpdateUtils::backgroundTimestampKey), 1234567890123);
    EXPECT_EQ(utils.getBackgroundTimestamp(), 1234567890123);

    printed = printedBy([&] {
        EXPECT_TRUE(utils.cancelDelay("JS"));
        utils.unsetBackgroundTimestamp();
    });
    EXPECT_EQ(printed, "[T] I: All delays canceled from JS\n[T] I: Background timestamp removed\n");
    EXPECT_EQ(utils.getBackgroundTimestamp(), 0);
    EXPECT_EQ(utils.storedConditionCount(), 0u);
    // Cancelling removes the key altogether, whereas an evaluation that keeps nothing leaves "[]"
    // behind.
    platform::UserDefaults emptied(defaultsFile);
    EXPECT_FALSE(emptied.object(DelayUpdateUtils::delayConditionsKey));
    EXPECT_FALSE(emptied.object(DelayUpdateUtils::backgroundTimestampKey));

    // A timestamp of the wrong type reads as 0, just like an absent one.
    defaults.set(DelayUpdateUtils::backgroundTimestampKey, std::string("yesterday"));
    EXPECT_EQ(utils.getBackgroundTimestamp(), 0);
}

// The plugin's calling order: at launch killed; to the background timestamp then
// background; back to the foreground foreground then no timestamp.
TEST_F(DelayConditions, AKillDelayOutlastsEverySwitchAndEndsAtTheNextLaunch)
{
    // The three rounds add up to 90 s, more than the delay's 60 s, but each round stores a new
    // timestamp. Every return to the foreground therefore sees only 30000 ms, and both conditions
    // stay.
    printedBy([&] {
        utils.setMultiDelay(R"([{"kind":"kill","value":""},{"kind":"background","value":"60000"}])");
        for (int round = 0; round < 3; ++round) {
            utils.setBackgroundTimestamp(now.time_since_epoch().count());
            utils.checkCancelDelay(background);
            now += 30s;
            utils.checkCancelDelay(foreground);
            utils.unsetBackgroundTimestamp();
        }
    });
    EXPECT_EQ(utils.storedConditionCount(), 2u);

    // One stay of 61 s gives 61000 ms, which exceeds 60000, so the background delay ends while the
    // kill delay remains.
    printedBy([&] {
        utils.setBackgroundTimestamp(now.time_since_epoch().count());
        utils.checkCancelDelay(background);
        now += 61s;
        utils.checkCancelDelay(foreground);
        utils.unsetBackgroundTimestamp();
    });
    EXPECT_EQ(stored(), R"([{"kind":"kill","value":""}])");

    // The new object shares the stored conditions, and the killed source marks its start as a
    // launch, which is the one event that ends a kill delay.
    auto nextLaunch = makeUtils();
    printedBy([&] { nextLaunch.checkCancelDelay(killed); });
    EXPECT_EQ(stored(), "[]");
}

TEST(DelayKinds, ReadTheirTextsExactlyAndAnythingElseAsBackground)
{
    // Each kind has to survive the way to text and back, so stored conditions keep their meaning
    // when they are rewritten.
    for (auto kind :
         {DelayUntilNext::background, DelayUntilNext::kill, DelayUntilNext::nativeVersion, DelayUntilNext::date})
        EXPECT_EQ(tidewell::delayUntilNextFrom(tidewell::delayUntilNextText(kind)), kind);
    EXPECT_EQ(tidewell::delayUntilNextText(DelayUntilNext::nativeVersion), "nativeVersion");
    // Matching is exact: a capital letter, an underscore or a trailing space is enough to turn a
    // text into a background delay.
    for (std::string text : {"Kill", "native_version", "", "date "})
        EXPECT_EQ(tidewell::delayUntilNextFrom(text), DelayUntilNext::background) << text;
}

} // namespace
