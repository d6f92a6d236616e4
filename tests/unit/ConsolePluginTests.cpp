/*
 * Sends "log" calls to the console plugin through a real bridge, as a page would, and compares
 * what reaches standard output. The fixture's helper wraps one call in a stdout capture, and
 * scripts() then shows whether anything went back to the page; it must stay empty, as the method's
 * return type is none. Logging is a static switch, so a test that turns it off has to turn it on
 * again.
 */
#include "Keelson/Plugins/Console/KELConsolePlugin.h"
#include "tests/support/BridgeFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace keelson;
using namespace testing_support;

namespace {

// The real bridge with its built-in plugins, the console among them.
class ConsolePlugin : public BridgeTest {
protected:
    void SetUp() override { createBridge(); }

    // What the log printed while one "log" call with these options went through.
    std::string logOf(const std::string& optionsJson)
    {
        // The capture opens before the message is sent and is read after settle(), so output
        // printed by queued work is included.
        CapturedStdout output;
        bridge->receiveMessage(callMessage("Console", "log", "cb-1", optionsJson));
        settle();
        return output.take();
    }
};

TEST_F(ConsolePlugin, IsTheBuiltInConsoleRegisteredUnderItsClassName)
{
    auto console = std::dynamic_pointer_cast<KELConsolePlugin>(bridge->plugin("Console"));
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->pluginId(), "KELConsolePlugin");
    ASSERT_EQ(console->pluginMethods().size(), 1u);
    EXPECT_EQ(console->pluginMethods()[0].name(), "log");
    EXPECT_EQ(console->pluginMethods()[0].returnType(), KELPluginReturnType::none);
}

// A level that is absent or not a string becomes "log", and such a message becomes empty text. An
// empty string is still a string, so it is kept and gives "[]".
TEST_F(ConsolePlugin, WritesOneLineOfLevelAndMessageAndNeverAnswers)
{
    struct Case {
        const char* options;
        const char* line;
    } cases[] = {
        {R"({"level":"warn","message":"hi"})", "⚡️  [warn] - hi\n"},
        {R"({"level":"error","message":"boom: 1 failed"})", "⚡️  [error] - boom: 1 failed\n"},
        {R"({"level":"info","message":"é ⚡ 漢"})", "⚡️  [info] - é ⚡ 漢\n"},
        {R"({"message":"no level"})", "⚡️  [log] - no level\n"},
        {R"({"level":"debug"})", "⚡️  [debug] - \n"},
        {"{}", "⚡️  [log] - \n"},
        {R"({"level":3,"message":{"text":"hi"}})", "⚡️  [log] - \n"},
        {R"({"level":null,"message":["a"]})", "⚡️  [log] - \n"},
        {R"({"level":"","message":""})", "⚡️  [] - \n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.options);
        EXPECT_EQ(logOf(test.options), test.line);
    }
    EXPECT_TRUE(scripts().empty());
}

TEST_F(ConsolePlugin, ALongMessageIsCutWithItsPrefixToTheLogsItemLength)
{
    const std::string prefix = "⚡️  [log] - "; // 12 code points: the bolt is two
    // The 10000 letters have to exceed the limit, or nothing would be cut. The newline is added
    // after the cut and does not count.
    std::string line = logOf(R"({"message":")" + std::string(10000, 'm') + R"("})");
    EXPECT_EQ(line, prefix + std::string(KELLog::maxItemCharacters - 12, 'm') + "\n");
    EXPECT_TRUE(scripts().empty());
}

TEST_F(ConsolePlugin, WithLoggingOffNothingIsPrintedAndTheCallStaysUnanswered)
{
    KELLog::setEnableLogging(false);
    std::string printed = logOf(R"({"level":"warn","message":"hi"})");
    KELLog::setEnableLogging(true);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(scripts().empty());
}

} // namespace
