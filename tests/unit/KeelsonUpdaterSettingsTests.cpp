/*
 * Checks how the updater's settings are read from the plugin's JSON section, the rest of the
 * configuration and the application's own values. readSection builds a complete configuration
 * text, reads it through a temporary package and returns the settings together with what was
 * logged meanwhile. The tests then compare the defaults, a table of single rules, the log lines
 * for values that cannot be used, and the order in which sources are asked. Every reading starts
 * from its own configuration, so no test depends on another.
 */
#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Plugin/KeelsonUpdaterSettings.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/InstancePackage.h"

#include <gtest/gtest.h>

#include <functional>

using namespace testing_support;
using tidewell::UpdaterSettings;

namespace {

// Version name, build number and identifier, in that order. They differ from the values the tests
// put into the configuration, so a result shows which source it came from.
const tidewell::UpdaterAppInfo shippedApp{"3.1.4", "42", "com.example.shipped"};

// Settings and log come from one and the same reading, so a test can check a fallback value and
// the line that explains it.
struct Read {
    UpdaterSettings settings;
    std::string log;
};

// The section (and further top-level members, each followed by a comma) read as load reads it.
Read readSection(const std::string& section, const std::string& topLevel = "",
                 const tidewell::UpdaterAppInfo& app = shippedApp)
{
    InstancePackage package;
    // The top-level text goes in front of "plugins", which is why it has to end with a comma. With
    // "{}" and "appId": "from.file", the result is {"appId": "from.file","plugins":
    // {"KeelsonUpdater": {}}}.
    auto configuration = package.configuration("{" + topLevel + R"("plugins": {"KeelsonUpdater": )" + section + "}}");
    tidewell::Logger logger(std::string(tidewell::Logger::updaterTag));
    Read read;
    // The capture returns only the printed text, so the settings leave the closure through the
    // local variable it holds by reference.
    read.log = printedBy([&] {
        read.settings = tidewell::readUpdaterSettings(*configuration->getPluginConfig("KeelsonUpdater"),
                                                      configuration->legacyConfig(), app, logger);
    });
    return read;
}

TEST(KeelsonUpdaterSettings, AnEmptySectionGivesEveryDefault)
{
    const UpdaterSettings settings = readSection("{}").settings;
    EXPECT_FALSE(settings.disableJSLogging);
    EXPECT_FALSE(settings.persistCustomId);
    EXPECT_FALSE(settings.persistModifyUrl);
    EXPECT_FALSE(settings.allowManualBundleError);
    // The version is kept twice: as the text given and as a parsed version for comparing. Here
    // both come from the application.
    EXPECT_EQ(settings.version, "3.1.4");
    EXPECT_EQ(settings.currentVersionNative.toString(), "3.1.4");
    EXPECT_EQ(settings.currentBuildVersion, "42");
    EXPECT_TRUE(settings.autoDeleteFailed);
    EXPECT_TRUE(settings.autoDeletePrevious);
    EXPECT_FALSE(settings.keepUrlPathAfterReload);
    // Direct update is held as a mode text and a separate flag, and the two have to agree: "false"
    // goes with a flag that is off.
    EXPECT_EQ(settings.directUpdateMode, "false");
    EXPECT_FALSE(settings.directUpdate);
    EXPECT_FALSE(settings.autoSplashscreen);
    EXPECT_FALSE(settings.autoSplashscreenLoader);
    EXPECT_EQ(settings.autoSplashscreenTimeout, 10000);
    EXPECT_EQ(settings.updateUrl, tidewell::defaultUpdateUrl);
    EXPECT_TRUE(settings.autoUpdate);
    EXPECT_EQ(settings.appReadyTimeout, 10000);
    // This time-out is a floating-point number of seconds, unlike the whole-number time-outs of
    // 10000 above.
    EXPECT_EQ(settings.responseTimeout, 20.0);
    EXPECT_TRUE(settings.resetWhenUpdate);
    EXPECT_FALSE(settings.shakeMenu);
    EXPECT_EQ(settings.periodCheckDelay, 0);
    EXPECT_EQ(settings.manifestCacheMaxSizeMB, 256);
    EXPECT_EQ(settings.publicKey, "");
    EXPECT_EQ(settings.appId, "com.example.shipped");
    EXPECT_EQ(settings.statsUrl, tidewell::defaultStatsUrl);
    EXPECT_EQ(settings.channelUrl, tidewell::defaultChannelUrl);
    EXPECT_EQ(settings.defaultChannel, "");
}

TEST(KeelsonUpdaterSettings, DefaultEndpointsAreHttpsWithTheirPaths)
{
    // Only the ends of the addresses are compared, so a change of host does not touch this test,
    // while a change of path does.
    EXPECT_TRUE(tidewell::defaultUpdateUrl.starts_with("https://"));
    EXPECT_TRUE(tidewell::defaultUpdateUrl.ends_with("/updates"));
    EXPECT_TRUE(tidewell::defaultStatsUrl.ends_with("/stats"));
    EXPECT_TRUE(tidewell::defaultChannelUrl.ends_with("/channel_self"));
}

// A section, a condition the settings read from it must meet, and a sentence that is printed with
// the section when they do not.
struct Rule {
    const char* section;
    std::function<bool(const UpdaterSettings&)> holds;
    const char* what;
};

// Numbers are brought into range: a period of 3600 becomes 600 and one of -1 becomes 0. The
// largest cache bound is cut to 2^30 MiB, which is 2^30 * 2^20 = 2^50 bytes, so the product still
// fits in 64 bits. Values of another JSON kind are not converted: the text "7" leaves the response
// time-out at 20, and the text "false" leaves autoUpdate on. Only directUpdate takes both a bool
// and a text.
const std::vector<Rule> rules{
    {R"({"autoSplashscreenTimeout": -5})", [](auto& s) { return s.autoSplashscreenTimeout == 0; },
     "a negative splash time-out becomes 0"},
    {R"({"autoSplashscreenTimeout": 2500})", [](auto& s) { return s.autoSplashscreenTimeout == 2500; },
     "a positive splash time-out stays"},
    {R"({"periodCheckDelay": 3600})", [](auto& s) { return s.periodCheckDelay == 600; },
     "a period above 600 s becomes 600"},
    {R"({"periodCheckDelay": 120})", [](auto& s) { return s.periodCheckDelay == 120; }, "a shorter period stays"},
    {R"({"periodCheckDelay": -1})", [](auto& s) { return s.periodCheckDelay == 0; },
     "a negative period switches the check off"},
    {R"({"manifestCacheMaxSizeMB": 64})", [](auto& s) { return s.manifestCacheMaxSizeMB == 64; },
     "a cache bound in MiB stays"},
    {R"({"manifestCacheMaxSizeMB": 0})", [](auto& s) { return s.manifestCacheMaxSizeMB == 0; },
     "a cache bound of 0 keeps only what is pinned"},
    {R"({"manifestCacheMaxSizeMB": -3})", [](auto& s) { return s.manifestCacheMaxSizeMB == 0; },
     "a negative cache bound is 0"},
    {R"({"manifestCacheMaxSizeMB": 9223372036854775807})",
     [](auto& s) { return s.manifestCacheMaxSizeMB == std::int64_t{1} << 30; },
     "a cache bound whose bytes would not fit in 64 bits is cut to 1 PiB"},
    {R"({"responseTimeout": 7})", [](auto& s) { return s.responseTimeout == 7.0; }, "the time-out as seconds"},
    {R"({"responseTimeout": "7"})", [](auto& s) { return s.responseTimeout == 20.0; },
     "a time-out of another kind is the default"},
    {R"({"autoUpdate": "false"})", [](auto& s) { return s.autoUpdate; }, "a bool given as text is the default"},
    {R"({"autoDeleteFailed": false, "autoDeletePrevious": false})",
     [](auto& s) { return !s.autoDeleteFailed && !s.autoDeletePrevious; }, "the delete flags switch off"},
    {R"({"directUpdate": true})", [](auto& s) { return s.directUpdate && s.directUpdateMode == "always"; },
     "true means always"},
    {R"({"directUpdate": false})", [](auto& s) { return !s.directUpdate && s.directUpdateMode == "false"; },
     "false means false"},
    {R"({"directUpdate": "atInstall"})", [](auto& s) { return s.directUpdate && s.directUpdateMode == "atInstall"; },
     "atInstall"},
    {R"({"directUpdate": "onLaunch"})", [](auto& s) { return s.directUpdate && s.directUpdateMode == "onLaunch"; },
     "onLaunch"},
    {R"({"directUpdate": "false"})", [](auto& s) { return !s.directUpdate && s.directUpdateMode == "false"; },
     "the text false"},
    {R"({"directUpdate": "sometimes"})", [](auto& s) { return !s.directUpdate && s.directUpdateMode == "false"; },
     "an unknown text is false"},
    {R"({"directUpdate": 1})", [](auto& s) { return !s.directUpdate && s.directUpdateMode == "false"; },
     "a number is no bool"},
    {R"({"version": "9.8.7"})",
     [](auto& s) { return s.version == "9.8.7" && s.currentVersionNative.toString() == "9.8.7"; },
     "the section's version wins over the application's"},
    {R"({"version": "banana"})",
     [](auto& s) { return s.version == "banana" && s.currentVersionNative.toString() == "0.0.0"; },
     "an unparsable version leaves 0.0.0"},
    {R"({"appId": "com.example.section"})", [](auto& s) { return s.appId == "com.example.section"; },
     "the section's appId first"},
    {R"({"statsUrl": "http://s", "channelUrl": "http://c", "defaultChannel": "beta", "publicKey": "k"})",
     [](auto& s) {
         // These four texts are taken over unchanged, so one row checks them together.
         return s.statsUrl == "http://s" && s.channelUrl == "http://c" && s.defaultChannel == "beta" &&
             s.publicKey == "k";
     },
     "the server settings"},
};

TEST(KeelsonUpdaterSettings, ReadingRules)
{
    // EXPECT lets the loop go on after a broken rule, so a single run reports all of them.
    for (const Rule& rule : rules)
        EXPECT_TRUE(rule.holds(readSection(rule.section).settings)) << rule.what << ": " << rule.section;
}

TEST(KeelsonUpdaterSettings, AnInvalidDirectUpdateTextIsLoggedWithTheSupportedValues)
{
    // The log line quotes the rejected value and lists the accepted ones, since the settings alone
    // would not show that the text was ignored.
    EXPECT_NE(readSection(R"({"directUpdate": "sometimes"})")
                  .log.find(R"(Invalid directUpdate value: "sometimes". Supported values are: false, "always", )"
                            R"("atInstall", "onLaunch". Defaulting to false.)"),
              std::string::npos);
    // The text "false" gives the same settings as an unknown text, so the absent log line is what
    // sets the two apart.
    EXPECT_EQ(readSection(R"({"directUpdate": "false"})").log.find("Invalid directUpdate"), std::string::npos);
}

TEST(KeelsonUpdaterSettings, AnUnparsableVersionIsLogged)
{
    // The text itself is kept as the version, and only the parsed form falls back to 0.0.0, so
    // this line is the hint that comparisons use the fallback.
    EXPECT_NE(readSection(R"({"version": "banana"})").log.find("Cannot parse versionName banana"), std::string::npos);
}

TEST(KeelsonUpdaterSettings, TheAppIdComesFromTheSectionThenTheFileThenTheApplication)
{
    // Both the section and the file name an id here, and the section wins. The next lines take the
    // sources away one at a time, and a blank id counts as not given.
    EXPECT_EQ(readSection(R"({"appId": "from.section"})", R"("appId": "from.file",)").settings.appId, "from.section");
    EXPECT_EQ(readSection("{}", R"("appId": "from.file",)").settings.appId, "from.file");
    EXPECT_EQ(readSection(R"({"appId": ""})", R"("appId": "",)").settings.appId, "com.example.shipped");
    // An application with only a version name leaves the id empty and the build number at "0".
    // Reading still completes, and the id line is still logged.
    const Read none = readSection("{}", "", {"1.0.0", std::nullopt, std::nullopt});
    EXPECT_EQ(none.settings.appId, "");
    EXPECT_EQ(none.settings.currentBuildVersion, "0");
    EXPECT_NE(none.log.find("appId "), std::string::npos);
}

TEST(KeelsonUpdaterSettings, WithoutAnyVersionNameTheVersionIsEmpty)
{
    // Only the version name is absent here. The text stays empty instead of becoming "0.0.0", so a
    // caller can tell an unknown version from a real one, while the parsed form is still usable.
    const Read read = readSection("{}", "", {std::nullopt, "5", "com.example.shipped"});
    EXPECT_EQ(read.settings.version, "");
    EXPECT_EQ(read.settings.currentVersionNative.toString(), "0.0.0");
}

} // namespace
