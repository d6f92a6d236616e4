// The runtime log: its lines on the real standard output, the switch, the cut of
// long items by Unicode characters, and whole lines under concurrent printing.

#include "Keelson/Log/KELLog.h"
#include "tests/support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using keelson::KELLog;
using testing_support::printedBy;

namespace {

// The count is in copies of the unit, not bytes, so repeated("é", 3) holds three characters in six
// bytes. A count of 0 gives an empty string.
std::string repeated(const std::string& unit, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

// The switch is static in KELLog and outlives a test. Setting it on both before and after keeps a
// test that ends with it off from silencing the next one.
class RuntimeLog : public testing::Test {
protected:
    void SetUp() override { KELLog::setEnableLogging(true); }
    void TearDown() override { KELLog::setEnableLogging(true); }
};

TEST_F(RuntimeLog, ItemsAreJoinedBySeparatorAndEndedByTerminator)
{
    // The calls are kept as closures because they differ in overload and in number of arguments.
    // The row with two empty items expects one space: the separator depends on the number of
    // items, not on their text.
    struct Case {
        std::function<void()> print;
        std::string expected;
    } cases[] = {
        {[] {
             KELLog::print({"⚡️  Loading app at", "keelson://localhost", "..."});
         },
         "⚡️  Loading app at keelson://localhost ...\n"},
        {[] { KELLog::print({"one"}); }, "one\n"},
        {[] { KELLog::print({}); }, "\n"},
        {[] {
             KELLog::print({"", ""});
         },
         " \n"},
        {[] {
             KELLog::print({"a", "b", "c"}, ", ", "!");
         },
         "a, b, c!"},
        {[] {
             KELLog::print(std::vector<std::string>{"x", "y"}, "", "");
         },
         "xy"},
        {[] {
             KELLog::print(std::vector<std::string>{"from", "a", "vector"});
         },
         "from a vector\n"},
    };
    for (const auto& [print, expected] : cases)
        EXPECT_EQ(printedBy(print), expected);
}

TEST_F(RuntimeLog, LongItemsAreCutToTheirFirst4068Characters)
{
    const std::size_t limit = KELLog::maxItemCharacters;
    ASSERT_EQ(limit, 4068u);
    // The mixed row holds 1 + 4068 characters, one too many, so "x" and 4067 euro signs remain,
    // which is 1 + 3 * 4067 = 12202 bytes.
    struct Case {
        const char* name;
        std::string item;
        std::string expected;
    } cases[] = {
        {"ASCII over the limit", repeated("a", limit + 100), repeated("a", limit)},
        {"exactly the limit", repeated("b", limit), repeated("b", limit)},
        {"one under", repeated("c", limit - 1), repeated("c", limit - 1)},
        // Two-byte characters: the cut counts characters, not bytes.
        {"two-byte characters", repeated("é", limit + 1), repeated("é", limit)},
        {"four-byte characters", repeated("😀", limit + 5), repeated("😀", limit)},
        // A cut that would fall inside a character falls before it.
        {"mixed widths", "x" + repeated("€", limit), "x" + repeated("€", limit - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second item shows that the limit applies to each item and not to the line:
        // separator, tail and terminator still follow a cut item.
        EXPECT_EQ(printedBy([&] { KELLog::print({c.item, "tail"}); }), c.expected + " tail\n");
    }
}

TEST_F(RuntimeLog, NothingIsPrintedWhileTheSwitchIsOff)
{
    EXPECT_TRUE(KELLog::enableLogging());
    KELLog::setEnableLogging(false);
    EXPECT_FALSE(KELLog::enableLogging());
    // With the switch on, an empty list prints its terminator, so the empty output here shows that
    // the terminator is held back too.
    EXPECT_EQ(printedBy([] {
                  KELLog::print({"hidden"});
                  KELLog::print({}, " ", "\n");
                  KELLog::print(std::vector<std::string>{"hidden"});
              }),
              "");
    KELLog::setEnableLogging(true);
    // The exact match also shows that the hidden lines were dropped, not kept for later.
    EXPECT_EQ(printedBy([] { KELLog::print({"shown"}); }), "shown\n");
}

TEST_F(RuntimeLog, LinesFromManyThreadsNeverMix)
{
    constexpr int threadCount = 8;
    constexpr int linesPerThread = 200;
    // Long lines, so a split write would show; each thread's items differ.
    auto itemOf = [](int thread) { return repeated(std::string(1, static_cast<char>('a' + thread)), 3000); };

    // The threads are joined inside the captured call, so all their lines are written before the
    // output is read. Items of 3000 characters stay under the cut, giving lines of 3000 + 1 + 3000
    // characters.
    std::string output = printedBy([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&, t] {
                std::string item = itemOf(t);
                for (int i = 0; i < linesPerThread; ++i)
                    KELLog::print({item, item});
            });
        for (auto& thread : threads)
            thread.join();
    });

    std::map<std::string, int> seen;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        ++seen[line];
    // A torn or mixed line would add a key of its own. The size is checked first because the
    // lookups below insert a zero for an absent key.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(threadCount));
    for (int t = 0; t < threadCount; ++t)
        EXPECT_EQ(seen[itemOf(t) + " " + itemOf(t)], linesPerThread) << "thread " << t;
}

TEST_F(RuntimeLog, TheLineFollowsWhatStdioWroteBefore)
{
    // The printf text has no newline and may still sit in the stdio buffer when the log prints, so
    // a log that bypassed that buffer without flushing it would come out first.
    EXPECT_EQ(printedBy([] {
                  std::printf("buffered ");
                  KELLog::print({"then the log"});
              }),
              "buffered then the log\n");
}

} // namespace
