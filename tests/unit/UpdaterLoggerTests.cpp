/*
 * Checks how log messages become text on two ways out: a printed line and a console call evaluated
 * in an attached web view. The level and the label map decide whether a line is printed, and the
 * tests compare whole captured outputs, newline included, with an empty string meaning that
 * nothing came out. The console calls reach the view through the main queue, so the mirror tests
 * run the main loop after logging and only then look at the view's scripts. Line format, level
 * names and string escaping are also tested directly through their free functions.
 */
#include "TidewellKeelsonUpdater/Core/Logger.h"

#include "Keelson/JS/JSONText.h"
#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using keelson::JSObject;
using keelson::JSValue;
using platform::headless::HeadlessWebView;
using testing_support::printedBy;
using tidewell::Logger;
using tidewell::LogLevel;

namespace {

// The expected texts spell the tag out instead of using this constant, so a changed tag fails the
// tests.
const std::string tag(Logger::updaterTag);

std::string printedByLogging(Logger& logger, LogLevel level, const std::string& message)
{
    return printedBy([&] { logger.log(level, message); });
}

TEST(UpdaterLogLine, PlacesTheLabelByItsFirstCharacter)
{
    struct Case {
        std::string label;
        std::string expected;
    };
    // A label that starts with an ASCII character goes behind the bracketed tag, one that starts
    // with any other character goes in front. "~" is the last printable ASCII character and "é" a
    // letter beyond ASCII, so they mark the two sides of the border. An empty label leaves no
    // stray space.
    const std::vector<Case> cases{
        {"🟢", "🟢 [✨  TidewellUpdater]: hello"}, {"INFO", "[✨  TidewellUpdater] INFO: hello"},
        {"~", "[✨  TidewellUpdater] ~: hello"},         {"", "[✨  TidewellUpdater]: hello"},
        {"é", "é [✨  TidewellUpdater]: hello"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tidewell::formatLogLine(c.label, tag, "hello"), c.expected) << c.label;
}

TEST(UpdaterLogLevel, NamesReadBackAndUnknownNamesDoNot)
{
    for (auto level : {LogLevel::silent, LogLevel::error, LogLevel::warn, LogLevel::info, LogLevel::debug})
        EXPECT_EQ(tidewell::logLevelNamed(tidewell::logLevelName(level)), level);
    EXPECT_EQ(tidewell::logLevelName(LogLevel::warn), "warn");
    // Names are matched exactly, case included.
    EXPECT_EQ(tidewell::logLevelNamed("WARN"), std::nullopt);
    EXPECT_EQ(tidewell::logLevelNamed("verbose"), std::nullopt);
}

TEST(UpdaterLogger, DefaultLoggerPrintsUpToInfoWithEmojiLabels)
{
    Logger logger(tag);
    EXPECT_EQ(printedBy([&] { logger.info("started"); }), "🟢 [✨  TidewellUpdater]: started\n");
    EXPECT_EQ(printedBy([&] { logger.error("broken"); }), "🔴 [✨  TidewellUpdater]: broken\n");
    EXPECT_EQ(printedBy([&] { logger.warn("odd"); }), "🟠 [✨  TidewellUpdater]: odd\n");
    // Debug lies beyond the default level, so the call prints nothing at all, not even an empty
    // line.
    EXPECT_EQ(printedBy([&] { logger.debug("detail"); }), "");
    // The silent level's label is empty, and silent is the most severe level.
    EXPECT_EQ(printedByLogging(logger, LogLevel::silent, "quiet"), "[✨  TidewellUpdater]: quiet\n");
}

TEST(UpdaterLogger, LevelLimitsWhatIsPrinted)
{
    Logger logger(tag);
    logger.setLevel(LogLevel::error);
    EXPECT_EQ(printedBy([&] { logger.warn("odd"); }), "");
    EXPECT_EQ(printedBy([&] { logger.error("broken"); }), "🔴 [✨  TidewellUpdater]: broken\n");
    // The level can be changed on a logger already in use and applies from the next message.
    logger.setLevel(LogLevel::debug);
    EXPECT_EQ(printedBy([&] { logger.debug("detail"); }), "🔎 [✨  TidewellUpdater]: detail\n");
}

TEST(UpdaterLogger, OptionsSetLevelLabelsAndSystemLog)
{
    Logger verbose(tag, JSObject{{"level", "debug"}});
    EXPECT_EQ(verbose.settings().level, LogLevel::debug);

    // "verbose" is not a level name and "yes" is a string rather than a boolean. Both options are
    // ignored and the defaults stay.
    Logger unknownLevel(tag, JSObject{{"level", "verbose"}, {"useSyslog", "yes"}});
    EXPECT_EQ(unknownLevel.settings().level, LogLevel::info);
    EXPECT_FALSE(unknownLevel.settings().useSyslog);

    // The labels replace the whole map: levels left out are not logged at all.
    Logger relabelled(tag, JSObject{{"labels", JSObject{{"error", "E"}, {"info", 7}, {"loud", "L"}}}});
    // Of the three labels one survives: 7 is not a string and "loud" names no level.
    EXPECT_EQ(relabelled.settings().labels, (tidewell::LogLabels{{LogLevel::error, "E"}}));
    EXPECT_EQ(printedBy([&] { relabelled.error("broken"); }), "[✨  TidewellUpdater] E: broken\n");
    // Info is within the default level here, so it is the missing label alone that keeps the
    // message from being printed.
    EXPECT_EQ(printedBy([&] { relabelled.info("started"); }), "");

    Logger toSyslog(tag, JSObject{{"useSyslog", true}});
    EXPECT_TRUE(toSyslog.settings().useSyslog);
    // With the system log on, the message no longer appears in the captured output.
    EXPECT_EQ(printedBy([&] { toSyslog.error("to the system log"); }), "");
}

TEST(UpdaterLogger, EmptyLabelMapLogsNothing)
{
    Logger logger(tag);
    logger.setLabels({});
    EXPECT_EQ(printedBy([&] { logger.error("broken"); }), "");
}

class UpdaterLoggerMirror : public testing::Test {
protected:
    // The scripts evaluated once `count` of them have arrived on the main queue.
    const std::vector<std::string>& scriptsAfter(std::size_t count)
    {
        // Waits up to five seconds. On a timeout the expectation fails, but the scripts that did
        // arrive are still returned, so the caller's comparison shows which ones are missing.
        EXPECT_TRUE(platform::MainLoop::runUntil([&] { return webView->evaluatedScripts().size() >= count; }, 5s));
        return webView->evaluatedScripts();
    }

    std::shared_ptr<HeadlessWebView> webView = std::make_shared<HeadlessWebView>(platform::WebViewConfiguration{});
    Logger logger{tag};
};

TEST_F(UpdaterLoggerMirror, EveryLevelReachesItsConsoleMethodEvenWhenNotPrinted)
{
    logger.setWebView(webView);
    std::string printed = printedBy([&] {
        logger.debug("detail");
        logger.error("broken");
        logger.warn("odd");
        logger.info("fine");
        logger.log(LogLevel::silent, "quiet");
    });
    // Debug is not printed at the default level, yet its console call is among the five below: the
    // level limits printing, not the mirror.
    EXPECT_EQ(printed.find("detail"), std::string::npos);
    // Scripts arrive in the order of the calls. Silent has no console method of its own and goes
    // to console.info, and its empty label leaves the leading space.
    EXPECT_EQ(scriptsAfter(5),
              (std::vector<std::string>{
                  R"(console.debug("🔎 ✨  TidewellUpdater : detail"))",
                  R"(console.error("🔴 ✨  TidewellUpdater : broken"))",
                  R"(console.warn("🟠 ✨  TidewellUpdater : odd"))",
                  R"(console.info("🟢 ✨  TidewellUpdater : fine"))",
                  R"(console.info(" ✨  TidewellUpdater : quiet"))",
              }));
}

TEST_F(UpdaterLoggerMirror, QuotesAndLineBreaksMakeAValidStringLiteral)
{
    logger.setWebView(webView);
    printedBy([&] { logger.info("say \"hi\"\nthen 'bye'\r\\"); });
    const std::string script = scriptsAfter(1).at(0);
    const std::string prefix = "console.info(";
    ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(")")) << script;
    // Cutting off the call and its closing parenthesis leaves the bare literal. Parsing it as JSON
    // shows that it is well formed and gives back the same text. JSON has no escape for a single
    // quote, so the quotes around bye must stand as they are.
    auto literal = keelson::parseJSON(script.substr(prefix.size(), script.size() - prefix.size() - 1));
    ASSERT_TRUE(literal) << script;
    EXPECT_EQ(*literal, JSValue("🟢 ✨  TidewellUpdater : say \"hi\"\nthen 'bye'\r\\"));
}

TEST_F(UpdaterLoggerMirror, DetachedOrGoneViewHearsNothing)
{
    logger.setWebView(webView);
    logger.setWebView(nullptr);
    printedBy([&] { logger.info("detached"); });

    auto shortLived = std::make_shared<HeadlessWebView>(platform::WebViewConfiguration{});
    logger.setWebView(shortLived);
    printedBy([&] { logger.info("gone"); });
    // The test lets go of the view after logging but before the main loop runs, so whatever the
    // call queued is handled only afterwards.
    shortLived.reset();
    platform::MainLoop::drain();
    EXPECT_TRUE(webView->evaluatedScripts().empty());
}

TEST(UpdaterScriptLiteral, EscapesWhatEndsOrBreaksAJavaScriptString)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // The separators U+2028 and U+2029 go in as characters and come out as six-character escapes.
    // The byte 0xFF, which is not valid UTF-8, passes through unchanged.
    const std::vector<Case> cases{
        {"plain", R"("plain")"},
        {"a\\b\"c'd", R"("a\\b\"c\'d")"},
        {"line\nreturn\r", R"("line\nreturn\r")"},
        {"sep\u2028par\u2029end", R"("sep\u2028par\u2029end")"},
        {"\xff raw", "\"\xff raw\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tidewell::escapedStringLiteral(c.text), c.expected) << c.text;

    EXPECT_EQ(tidewell::scriptStringLiteral("ok \"x\"\n"), R"("ok \"x\"\n")");
}

} // namespace
