// Reading an instance descriptor: the defaults, every key of keelson.config.json
// with its kind and fallback, the warning bits and their lines, normalising.

#include "Keelson/Instance/KELInstanceDescriptor.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Log/KELLog.h"
#include "tests/support/InstancePackage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace keelson;
using platform::Color;
using platform::ContentInsetAdjustment;
using testing_support::InstancePackage;

namespace {

// Standard output while `action` runs, logging on.
std::string printedBy(const std::function<void()>& action)
{
    KELLog::setEnableLogging(true);
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// The fixture starts without keelson.config.json but with the public folder and config.xml, so
// this test needs no setup to reach the missing-file state. A changed default in the descriptor
// has to be changed here too, and other tests in the file lean on the same values when they expect
// a key to be ignored.
TEST(InstanceDescriptor, WithoutAConfigurationFileTheDefaultsHold)
{
    InstancePackage package;
    // Even a debug property list makes nothing inspectable without a configuration.
    package.writeInfoPlist(R"({"KEELSON_DEBUG": "true"})");
    auto descriptor = package.defaultDescriptor();

    // Compared whole rather than by a single bit, so a stray folder or config.xml warning fails
    // the test as well.
    EXPECT_EQ(descriptor->warnings, InstanceWarning::configFileMissing);
    EXPECT_EQ(descriptor->instanceType(), InstanceType::defaultInstance);
    EXPECT_EQ(descriptor->appLocation, package.url("public"));
    EXPECT_EQ(descriptor->urlScheme, "keelson");
    EXPECT_EQ(descriptor->urlHostname, "localhost");
    EXPECT_EQ(descriptor->serverURL, std::nullopt);
    EXPECT_EQ(descriptor->errorPath, std::nullopt);
    EXPECT_EQ(descriptor->appendedUserAgentString, std::nullopt);
    EXPECT_EQ(descriptor->overridenUserAgentString, std::nullopt);
    EXPECT_EQ(descriptor->backgroundColor, std::nullopt);
    EXPECT_TRUE(descriptor->allowedNavigationHostnames.empty());
    EXPECT_TRUE(descriptor->pluginConfigurations.empty());
    EXPECT_TRUE(descriptor->legacyConfig.empty());
    EXPECT_EQ(descriptor->loggingBehavior, LoggingBehavior::debug);
    EXPECT_TRUE(descriptor->scrollingEnabled);
    EXPECT_FALSE(descriptor->zoomingEnabled);
    EXPECT_TRUE(descriptor->allowLinkPreviews);
    EXPECT_TRUE(descriptor->handleApplicationNotifications);
    // With the same property list and a configuration of just {}, the web debugging test below
    // expects true. The missing file makes the difference here, not the debug word.
    EXPECT_FALSE(descriptor->isWebDebuggable);
    EXPECT_TRUE(descriptor->hasInitialFocus);
    EXPECT_EQ(descriptor->contentInsetAdjustmentBehavior, ContentInsetAdjustment::never);
    EXPECT_EQ(descriptor->appStartPath, std::nullopt);
    EXPECT_FALSE(descriptor->limitsNavigationsToAppBoundDomains);
    EXPECT_EQ(descriptor->preferredContentMode, std::nullopt);
    EXPECT_FALSE(descriptor->deployDisabled());

    // The default logging behaviour is debug, which makes logging follow the isDebug argument: off
    // for false, on for true. Each pass takes a fresh descriptor so that nothing make might change
    // in it reaches the second pass.
    for (bool isDebug : {false, true}) {
        auto fresh = package.defaultDescriptor();
        auto configuration = KELInstanceConfiguration::make(*fresh, isDebug);
        EXPECT_EQ(configuration->localURL().absoluteString(), "keelson://localhost");
        EXPECT_EQ(configuration->serverURL().absoluteString(), "keelson://localhost");
        EXPECT_EQ(configuration->loggingEnabled(), isDebug);
    }
}

// The values in this configuration differ from the defaults pinned in the test above. A key that
// is no longer read, or is read at a wrong path, therefore shows up as a default value instead of
// passing by luck.
TEST(InstanceDescriptor, EveryKeyIsReadAtItsPath)
{
    InstancePackage package;
    package.writeConfig(R"({
        "appId": "com.example.game",
        "ios": {
            "appendUserAgent": "Game/1", "overrideUserAgent": "Whole Agent", "backgroundColor": "#102030",
            "contentInset": "always", "allowsLinkPreview": false, "scrollEnabled": false, "zoomEnabled": true,
            "loggingBehavior": "production", "limitsNavigationsToAppBoundDomains": true,
            "preferredContentMode": "desktop", "handleApplicationNotifications": false,
            "webContentsDebuggingEnabled": true, "initialFocus": false
        },
        "server": {
            "allowNavigation": ["*.example.com", "cdn.example.org"], "iosScheme": "Game", "hostname": "app.local",
            "url": "https://play.example.com/game", "errorPath": "error.html", "appStartPath": "start/index.html"
        },
        "plugins": {"KeelsonUpdater": {"autoUpdate": false}}
    })");
    auto d = package.defaultDescriptor();

    EXPECT_EQ(d->warnings, 0u);
    EXPECT_EQ(d->appendedUserAgentString, "Game/1");
    EXPECT_EQ(d->overridenUserAgentString, "Whole Agent");
    // Each pair of hex digits is divided by 255, so 0x10 becomes 16/255, about 0.063. Six digits
    // give no alpha, which leaves it at 1.0.
    EXPECT_EQ(d->backgroundColor, (Color{0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0, 1.0}));
    EXPECT_EQ(d->contentInsetAdjustmentBehavior, ContentInsetAdjustment::always);
    EXPECT_FALSE(d->allowLinkPreviews);
    EXPECT_FALSE(d->scrollingEnabled);
    EXPECT_TRUE(d->zoomingEnabled);
    EXPECT_EQ(d->loggingBehavior, LoggingBehavior::production);
    EXPECT_TRUE(d->limitsNavigationsToAppBoundDomains);
    EXPECT_EQ(d->preferredContentMode, "desktop");
    EXPECT_FALSE(d->handleApplicationNotifications);
    EXPECT_TRUE(d->isWebDebuggable);
    EXPECT_FALSE(d->hasInitialFocus);
    EXPECT_EQ(d->allowedNavigationHostnames, (std::vector<std::string>{"*.example.com", "cdn.example.org"}));
    EXPECT_EQ(d->urlScheme, "game"); // lower-cased as read
    EXPECT_EQ(d->urlHostname, "app.local");
    EXPECT_EQ(d->serverURL, "https://play.example.com/game");
    EXPECT_EQ(d->errorPath, "error.html");
    EXPECT_EQ(d->appStartPath, "start/index.html");
    EXPECT_EQ(d->pluginConfigurations, (JSObject{{"KeelsonUpdater", JSObject{{"autoUpdate", false}}}}));
    // The whole file, top-level keys the descriptor does not read included.
    ASSERT_TRUE(d->legacyConfig.contains("appId"));
    EXPECT_EQ(*d->legacyConfig.find("appId"), JSValue("com.example.game"));
    // The four are appId, ios, server and plugins. Nested keys are not counted, so the number
    // would change if the file were flattened or a top-level key dropped.
    EXPECT_EQ(d->legacyConfig.size(), 4u);
}

// One configuration text with the checks its descriptor must pass. The text doubles as the label
// in failure messages, and check gets a const descriptor, so a case cannot alter what it inspects.
struct KeyCase {
    std::string json;
    std::function<void(const KELInstanceDescriptor&)> check;
};

// Runs each case against its own newly read descriptor, while one package is shared and its
// configuration file rewritten each time. No value can carry over from one case to the next. Cases
// that are meant to raise a warning cannot go through here, because a zero warning mask is
// required of all of them.
void checkCases(const std::vector<KeyCase>& cases)
{
    InstancePackage package;
    for (const auto& [json, check] : cases) {
        // The checks run inside lambdas, where a failure would name just the line. The trace adds
        // the JSON that caused it.
        SCOPED_TRACE(json);
        package.writeConfig(json);
        auto descriptor = package.defaultDescriptor();
        // Ignoring a value is silent: neither a mistyped key nor an unknown name sets a warning
        // bit, since the text itself is still valid JSON.
        EXPECT_EQ(descriptor->warnings, 0u);
        check(*descriptor);
    }
}

// A value of the wrong kind counts as absent, with no conversion between kinds. The checks expect
// defaults, so each input is chosen such that a lenient reading would give something else.
TEST(InstanceDescriptor, ValuesOfAnotherKindAreIgnored)
{
    checkCases({
        {R"({"ios": {"scrollEnabled": 0, "zoomEnabled": "true", "allowsLinkPreview": null}})",
         [](const auto& d) {
             // Converting 0 to a boolean would give false and turn scrolling off.
             EXPECT_TRUE(d.scrollingEnabled);
             // The text "true" is not the boolean true, so zooming keeps its default of false.
             EXPECT_FALSE(d.zoomingEnabled);
             EXPECT_TRUE(d.allowLinkPreviews);
         }},
        {R"({"ios": {"appendUserAgent": 7, "overrideUserAgent": ["x"], "preferredContentMode": false}})",
         [](const auto& d) {
             EXPECT_EQ(d.appendedUserAgentString, std::nullopt);
             EXPECT_EQ(d.overridenUserAgentString, std::nullopt);
             EXPECT_EQ(d.preferredContentMode, std::nullopt);
         }},
        {R"({"server": {"iosScheme": 1, "hostname": {}, "url": true, "errorPath": 2, "appStartPath": []}})",
         [](const auto& d) {
             EXPECT_EQ(d.urlScheme, "keelson");
             EXPECT_EQ(d.urlHostname, "localhost");
             EXPECT_EQ(d.serverURL, std::nullopt);
             EXPECT_EQ(d.errorPath, std::nullopt);
             EXPECT_EQ(d.appStartPath, std::nullopt);
         }},
        // One element of another kind spoils the whole list.
        {R"({"server": {"allowNavigation": ["a.com", 3]}})",
         [](const auto& d) { EXPECT_TRUE(d.allowedNavigationHostnames.empty()); }},
        {R"({"server": {"allowNavigation": "a.com"}, "plugins": ["p"]})",
         [](const auto& d) {
             // A single text is not wrapped into a list of one, and an array is not taken for an
             // object of plugin settings.
             EXPECT_TRUE(d.allowedNavigationHostnames.empty());
             EXPECT_TRUE(d.pluginConfigurations.empty());
         }},
        // Inset and logging names are exact; unknown ones leave the default.
        {R"({"ios": {"contentInset": "Always", "loggingBehavior": "verbose"}})",
         [](const auto& d) {
             // "Always" fails on its capital letter because inset names are matched as written.
             // Logging names are lower-cased first, so "verbose" fails for being unknown, not for
             // its spelling.
             EXPECT_EQ(d.contentInsetAdjustmentBehavior, ContentInsetAdjustment::never);
             EXPECT_EQ(d.loggingBehavior, LoggingBehavior::debug);
         }},
        {R"({"ios": {"contentInset": "scrollableAxes", "loggingBehavior": "NONE"}})",
         [](const auto& d) {
             EXPECT_EQ(d.contentInsetAdjustmentBehavior, ContentInsetAdjustment::scrollableAxes);
             EXPECT_EQ(d.loggingBehavior, LoggingBehavior::none); // lower-cased first
         }},
        {R"({"ios": {"contentInset": "automatic"}})",
         [](const auto& d) { EXPECT_EQ(d.contentInsetAdjustmentBehavior, ContentInsetAdjustment::automatic); }},
        // A path through a value that is no object finds nothing.
        {R"({"ios": "scrollEnabled", "server": [{"hostname": "x"}]})",
         [](const auto& d) {
             // The text under "ios" happens to spell a key name, yet it has no members to look up.
             // In the same way the array under "server" is not searched for an object holding
             // "hostname".
             EXPECT_TRUE(d.scrollingEnabled);
             EXPECT_EQ(d.urlHostname, "localhost");
         }},
    });
}

// Some ios keys may also stand at the top level. The cases cover the order of lookup: the ios key
// first, then the top-level key if the first is missing or of another kind.
TEST(InstanceDescriptor, FallbackKeysStandInForAMissingOrMistypedKey)
{
    checkCases({
        // Only the fallback keys.
        {R"({"appendUserAgent": "A", "overrideUserAgent": "O", "backgroundColor": "#00ff00", "zoomEnabled": true,
             "loggingBehavior": "production", "initialFocus": false})",
         [](const auto& d) {
             EXPECT_EQ(d.appendedUserAgentString, "A");
             EXPECT_EQ(d.overridenUserAgentString, "O");
             EXPECT_EQ(d.backgroundColor, (Color{0, 1, 0, 1}));
             EXPECT_TRUE(d.zoomingEnabled);
             EXPECT_EQ(d.loggingBehavior, LoggingBehavior::production);
             EXPECT_FALSE(d.hasInitialFocus);
         }},
        // The primary keys of another kind: the fallback is tried next.
        {R"({"ios": {"appendUserAgent": 1, "zoomEnabled": "yes", "loggingBehavior": 4, "initialFocus": 0},
             "appendUserAgent": "A", "zoomEnabled": true, "loggingBehavior": "none", "initialFocus": false})",
         [](const auto& d) {
             // All four ios values have the wrong kind, such as 1 for a text and 0 for a boolean,
             // so the results come from the top-level keys. None of them equals its default, which
             // proves that the fallback was really read.
             EXPECT_EQ(d.appendedUserAgentString, "A");
             EXPECT_TRUE(d.zoomingEnabled);
             EXPECT_EQ(d.loggingBehavior, LoggingBehavior::none);
             EXPECT_FALSE(d.hasInitialFocus);
         }},
        // Both present: the primary key wins.
        {R"({"ios": {"overrideUserAgent": "primary", "zoomEnabled": false, "initialFocus": true},
             "overrideUserAgent": "fallback", "zoomEnabled": true, "initialFocus": false})",
         [](const auto& d) {
             EXPECT_EQ(d.overridenUserAgentString, "primary");
             // A primary value of false still counts as present. Testing the value for truth
             // instead of for its kind would fall through to the top-level true here.
             EXPECT_FALSE(d.zoomingEnabled);
             EXPECT_TRUE(d.hasInitialFocus);
         }},
        // A text under the primary key is processed even when it names nothing:
        // the fallback is not tried.
        {R"({"ios": {"backgroundColor": "zz", "loggingBehavior": "loud"}, "backgroundColor": "#ff0000",
             "loggingBehavior": "production"})",
         [](const auto& d) {
             // The kind of the value decides whether the fallback is tried, not whether the text
             // makes sense. Going on to the fallback would give red here, and production for the
             // logging below.
             EXPECT_EQ(d.backgroundColor, std::nullopt);
             EXPECT_EQ(d.loggingBehavior, LoggingBehavior::debug);
         }},
        // Keys without a fallback have none: top-level "scrollEnabled" is not read.
        {R"({"scrollEnabled": false, "allowsLinkPreview": false, "contentInset": "always"})",
         [](const auto& d) {
             EXPECT_TRUE(d.scrollingEnabled);
             EXPECT_TRUE(d.allowLinkPreviews);
             EXPECT_EQ(d.contentInsetAdjustmentBehavior, ContentInsetAdjustment::never);
         }},
    });
}

// The number of hex digits must be exactly six or eight, so the short form "#fff" and the
// seven-digit "#ff00000" give no colour. Surrounding white space is trimmed and capital digits are
// accepted. With eight digits the last pair is the alpha: 0x80 is 128, so 128/255 or about 0.5.
TEST(InstanceDescriptor, BackgroundColoursAreSixOrEightHexDigits)
{
    struct Case {
        std::string text;
        std::optional<Color> expected;
    } cases[] = {
        {"#ff000080", Color{1, 0, 0, 128 / 255.0}},
        {"#fff", std::nullopt},
        {"  #00FF00\n", Color{0, 1, 0, 1}},
        {"zz", std::nullopt},
        {"", std::nullopt},
        {"#ff00000", std::nullopt},
    };
    InstancePackage package;
    // The configuration is built with writeJSON because one of the texts ends in a line feed.
    // Pasted raw into a JSON string, that would make the file invalid and test the wrong thing.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        package.writeConfig(*writeJSON(JSObject{{"ios", JSObject{{"backgroundColor", text}}}}));
        EXPECT_EQ(package.defaultDescriptor()->backgroundColor, expected);
    }
}

// A boolean key in the configuration decides in both directions, even against the property list.
// Without one, KEELSON_DEBUG must be the text "true" in lower case: "True" and the JSON boolean
// true both leave debugging off.
TEST(InstanceDescriptor, WebDebuggingFollowsTheKeyElseTheExactDebugWord)
{
    struct Case {
        std::string infoPlist;
        std::string config;
        bool expected;
    } cases[] = {
        {R"({"KEELSON_DEBUG": "true"})", R"({"ios": {"webContentsDebuggingEnabled": false}})", false},
        {R"({"KEELSON_DEBUG": "false"})", R"({"ios": {"webContentsDebuggingEnabled": true}})", true},
        {R"({"KEELSON_DEBUG": "true"})", R"({})", true},
        {R"({"KEELSON_DEBUG": "True"})", R"({})", false},
        {R"({"KEELSON_DEBUG": true})", R"({})", false},
        {R"({})", R"({})", false},
        // A key of another kind counts as absent.
        {R"({"KEELSON_DEBUG": "true"})", R"({"ios": {"webContentsDebuggingEnabled": "no"}})", true},
    };
    InstancePackage package;
    // Both files are rewritten in each pass, since a property list left from the previous row
    // would change the outcome of those with an empty configuration.
    for (const auto& [infoPlist, config, expected] : cases) {
        SCOPED_TRACE(infoPlist + " " + config);
        package.writeInfoPlist(infoPlist);
        package.writeConfig(config);
        EXPECT_EQ(package.defaultDescriptor()->isWebDebuggable, expected);
    }
}

// These texts parse, so the invalid bit stays clear even though there is nothing to read keys
// from. Broken text is the separate case tested next.
TEST(InstanceDescriptor, ValidJSONThatIsNoObjectChangesNothingAndWarnsOfNothing)
{
    InstancePackage package;
    for (std::string json : {"[1, 2]", R"("ios")", "42", "null", "true"}) {
        SCOPED_TRACE(json);
        package.writeConfig(json);
        auto descriptor = package.defaultDescriptor();
        EXPECT_EQ(descriptor->warnings, 0u);
        EXPECT_TRUE(descriptor->legacyConfig.empty());
        EXPECT_EQ(descriptor->urlScheme, "keelson");
        EXPECT_TRUE(descriptor->scrollingEnabled);
    }
}

// The bit has the value 4. An empty file counts as invalid, not as missing or as an empty object.
TEST(InstanceDescriptor, UnreadableOrInvalidConfigurationSetsBitFour)
{
    InstancePackage package;
    // In order: no content, an unclosed object, a key without a value, a second document after the
    // first, and a text holding the byte 0xFF, which cannot occur in UTF-8.
    for (std::string json : {"", "{", R"({"ios": })", "{} {}", "{\"a\": \"\xff\"}"}) {
        SCOPED_TRACE(json);
        package.writeConfig(json);
        auto descriptor = package.defaultDescriptor();
        // The equality also shows that invalid and missing exclude each other: a file that is
        // there but unusable does not set the missing bit.
        EXPECT_EQ(descriptor->warnings, InstanceWarning::configFileInvalid);
        EXPECT_TRUE(descriptor->legacyConfig.empty());
    }
    // A file that exists but fails to read: the process's own memory from address 0.
    auto unreadable = package.descriptorAt(package.url("public"), platform::Url::fileUrl("/proc/self/mem"),
                                           package.url("config.xml"));
    // The path exists, so this must not be reported as a missing file. A failed read ends in the
    // same bit as text that does not parse.
    EXPECT_EQ(unreadable->warnings, InstanceWarning::configFileInvalid);
}

// Apart from the first and last rows, each row spoils one of the three inputs and expects that
// input's bit alone. An absent URL, a path with nothing there and a path of the wrong type (a file
// for the folder, a folder for a file) all count as missing.
TEST(InstanceDescriptor, MissingFilesAndFoldersSetTheirBits)
{
    InstancePackage package;
    package.writeConfig("{}");
    package.write("not-a-folder", "x");
    const std::optional<platform::Url> none;
    struct Case {
        const char* name;
        std::optional<platform::Url> location, config, legacy;
        // A sum of InstanceWarning bits. In the last row 1, 2 and 8 are set together, while 4
        // stays clear because a configuration that is not found is never parsed.
        unsigned expected;
    } cases[] = {
        {"all present", package.url("public"), package.url("keelson.config.json"), package.url("config.xml"), 0},
        {"no location", none, package.url("keelson.config.json"), package.url("config.xml"),
         InstanceWarning::appDirectoryMissing},
        {"missing folder", package.url("gone"), package.url("keelson.config.json"), package.url("config.xml"),
         InstanceWarning::appDirectoryMissing},
        {"location is a file", package.url("not-a-folder"), package.url("keelson.config.json"),
         package.url("config.xml"), InstanceWarning::appDirectoryMissing},
        {"no config URL", package.url("public"), none, package.url("config.xml"), InstanceWarning::configFileMissing},
        {"missing config", package.url("public"), package.url("gone.json"), package.url("config.xml"),
         InstanceWarning::configFileMissing},
        {"config is a folder", package.url("public"), package.url("public"), package.url("config.xml"),
         InstanceWarning::configFileMissing},
        {"no legacy URL", package.url("public"), package.url("keelson.config.json"), none,
         InstanceWarning::legacyFileMissing},
        {"legacy is a folder", package.url("public"), package.url("keelson.config.json"), package.url("public"),
         InstanceWarning::legacyFileMissing},
        {"nothing", none, none, none, 1u | 2u | 8u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto descriptor = package.descriptorAt(c.location, c.config, c.legacy);
        EXPECT_EQ(descriptor->warnings, c.expected);
        // The type follows from how the descriptor was made, not from which arguments were given,
        // so it is atLocation even when all three are absent.
        EXPECT_EQ(descriptor->instanceType(), InstanceType::atLocation);
    }
    // Without a location the package's web folder stands in.
    EXPECT_EQ(package.descriptorAt(none, none, none)->appLocation, package.url("public"));
    // A location that was given is kept even if no folder exists there. It earns a warning but is
    // not replaced by the package's own folder.
    EXPECT_EQ(package.descriptorAt(package.url("gone"), none, none)->appLocation, package.url("gone"));
}

TEST(InstanceDescriptor, TheDefaultInstanceFindsThePackageFiles)
{
    InstancePackage package;
    package.writeConfig(R"({"server": {"hostname": "found"}})");
    EXPECT_EQ(package.defaultDescriptor()->warnings, 0u);
    EXPECT_EQ(package.defaultDescriptor()->urlHostname, "found");

    package.remove("public");
    package.remove("config.xml");
    // Descriptors read the package when they are made, so the removals above call for a new one.
    auto descriptor = package.defaultDescriptor();
    EXPECT_EQ(descriptor->warnings, InstanceWarning::appDirectoryMissing | InstanceWarning::legacyFileMissing);
    // The location still names the absent public folder, and the configuration is read all the
    // same: one missing piece does not stop the others from being used.
    EXPECT_EQ(descriptor->appLocation, package.url("public"));
    EXPECT_EQ(descriptor->urlHostname, "found");
}

// What the warnings print: standard output and standard error apart.
struct PrintedWarnings {
    std::string out;
    std::string err;
};

// Captures both streams around logWarnings alone, so output from building the descriptor is not
// mixed in. The logging switch is shared by the whole process and must be set before the call.
PrintedWarnings warningsOf(const KELInstanceDescriptor& descriptor, bool logging = true)
{
    KELLog::setEnableLogging(logging);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    descriptor.logWarnings();
    // Each capture lasts until its text is fetched, and GoogleTest allows one capture per stream
    // at a time. Both have to be fetched here or the next call would fail.
    PrintedWarnings printed{testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    // Puts logging back on whatever it was before, so a call with logging off does not silence
    // later tests.
    KELLog::setEnableLogging(true);
    return printed;
}

TEST(InstanceDescriptor, WarningLinesArePrintedExactlyAndFilesOnlyForTheDefaultInstance)
{
    InstancePackage package;
    package.remove("public");
    package.remove("config.xml");
    // Built from the package's own URL, because the line quotes the folder as an absolute URL and
    // not as a path.
    const std::string folderLine =
        "⚡️  ERROR: Unable to find application directory at: \"" + package.url("public").absoluteString() + "\"\n";
    const std::string legacyLine = "Unable to find config.xml, make sure it exists.\n";

    auto missing = package.defaultDescriptor();
    // Stops the test at once if the bits are wrong, since the lines expected below follow from
    // them.
    ASSERT_EQ(missing->warnings, 1u | 2u | 8u);
    auto printed = warningsOf(*missing);
    // Comparing the whole text fixes the order too: the folder line comes before the one about the
    // configuration. The config.xml line goes to standard output instead.
    EXPECT_EQ(printed.err,
              folderLine +
                  "Unable to find keelson.config.json, make sure it exists in the app package's "
                  "Resources/ folder (App --check --package DIR checks a package).\n");
    EXPECT_EQ(printed.out, legacyLine);

    package.writeConfig("{ broken");
    auto invalid = package.defaultDescriptor();
    // Writing broken text swaps bit 2 for bit 4, so only the configuration line changes while the
    // other two stay.
    ASSERT_EQ(invalid->warnings, 1u | 4u | 8u);
    printed = warningsOf(*invalid);
    EXPECT_EQ(printed.err, folderLine + "Unable to parse keelson.config.json. Make sure it's valid JSON.\n");
    EXPECT_EQ(printed.out, legacyLine);

    auto atLocation = package.descriptorAt(package.url("public"), std::nullopt, std::nullopt);
    ASSERT_EQ(atLocation->warnings, 1u | 2u | 8u);
    printed = warningsOf(*atLocation);
    // The bits are the same as in the first case, yet the lines for keelson.config.json and
    // config.xml are left out for an instance made at a location. The folder line is printed for
    // both types.
    EXPECT_EQ(printed.err, folderLine);
    EXPECT_EQ(printed.out, "");

    // The configuration is still the broken one, and for this type that goes unprinted as well.
    // The folder line names the location that was asked for, not the package's public folder.
    auto elsewhere = package.descriptorAt(package.url("elsewhere"), package.url("keelson.config.json"), std::nullopt);
    EXPECT_EQ(warningsOf(*elsewhere).err,
              "⚡️  ERROR: Unable to find application directory at: \"" + package.url("elsewhere").absoluteString() +
                  "\"\n");

    package.write("public/index.html", "");
    package.write("config.xml", "<widget/>");
    package.writeConfig("{}");
    auto clean = package.defaultDescriptor();
    // Writing public/index.html has brought the folder back, so all three inputs are present
    // again.
    ASSERT_EQ(clean->warnings, 0u);
    printed = warningsOf(*clean);
    EXPECT_EQ(printed.out + printed.err, "");
}

// A release build logs nothing, and a package without a usable keelson.config.json
// runs with its updater off: that must not go unsaid.
TEST(InstanceDescriptor, ConfigurationErrorsReachStandardErrorWithLoggingOff)
{
    InstancePackage package;
    for (const char* contents : {"", "{ broken"}) {
        SCOPED_TRACE(contents);
        package.writeConfig(contents);
        // The false turns logging off for this call. The configuration line must still arrive, so
        // it cannot be routed through the log alone.
        auto printed = warningsOf(*package.defaultDescriptor(), false);
        EXPECT_EQ(printed.err, "Unable to parse keelson.config.json. Make sure it's valid JSON.\n");
        EXPECT_EQ(printed.out, "");
    }
    package.remove("keelson.config.json");
    auto printed = warningsOf(*package.defaultDescriptor(), false);
    // Checks just the beginning, as the full wording is already pinned in the test of the exact
    // lines.
    EXPECT_THAT(printed.err, testing::StartsWith("Unable to find keelson.config.json"));
    EXPECT_EQ(printed.out, "");

    package.remove("config.xml");
    package.writeConfig("{}");
    printed = warningsOf(*package.defaultDescriptor(), false);
    EXPECT_EQ(printed.out + printed.err, "") << "the legacy file's line stays a log line";
}

// A usable scheme starts with an ASCII letter and goes on with letters, digits, "+", "-" or ".".
// Hence "1game", "my game", "game_x" and "gäme" are replaced by "keelson". The names the web view
// serves itself are compared whole, so "https2" is kept although it begins with "https".
TEST(InstanceDescriptor, NormalisingReplacesSchemesTheWebViewServesOrThatAreNoSchemeNames)
{
    struct Case {
        std::string configured;
        std::string expected;
    } cases[] = {
        {"HTTPS", "keelson"},      {"http", "keelson"},  {"file", "keelson"},
        {"about", "keelson"},      {"data", "keelson"},  {"blob", "keelson"},
        {"javascript", "keelson"}, {"ws", "keelson"},    {"wss", "keelson"},
        {"", "keelson"},           {"1game", "keelson"}, {"my game", "keelson"},
        {"game_x", "keelson"},     {"-game", "keelson"}, {"gäme", "keelson"},
        {"Game", "game"},          {"g", "g"},           {"game-1.x+y", "game-1.x+y"},
        {"keelson", "keelson"},    {"https2", "https2"},
    };
    InstancePackage package;
    for (const auto& [configured, expected] : cases) {
        SCOPED_TRACE(configured);
        package.writeConfig(*writeJSON(JSObject{{"server", JSObject{{"iosScheme", configured}}}}));
        auto descriptor = package.defaultDescriptor();
        // Reading alone lower-cases the scheme but does not replace it. The fallback to "keelson"
        // happens in normalize.
        descriptor->normalize();
        EXPECT_EQ(descriptor->urlScheme, expected);
    }

    // Set directly, the scheme is checked without regard to case and kept as it is.
    auto descriptor = package.defaultDescriptor();
    // Assigning the field skips the lower-casing done on reading, so normalize has to recognise
    // "HTTP" by itself.
    descriptor->urlScheme = "HTTP";
    descriptor->normalize();
    EXPECT_EQ(descriptor->urlScheme, "keelson");
    descriptor->urlScheme = "MyGame";
    descriptor->normalize();
    // Contrast with "Game" in the table, which came from the file and was lower-cased there.
    // Normalising does not change the case of a scheme it accepts.
    EXPECT_EQ(descriptor->urlScheme, "MyGame");
    descriptor->urlScheme.reset();
    descriptor->normalize();
    EXPECT_EQ(descriptor->urlScheme, "keelson");
}

TEST(InstanceDescriptor, NormalisingFillsTheHostAndClearsUnusableServerURLsAndBlankStartPaths)
{
    InstancePackage package;
    // One descriptor serves the whole test. Each case assigns its field before calling normalize
    // again, so the result of the case before has no effect.
    auto descriptor = package.defaultDescriptor();
    descriptor->urlHostname.reset();
    descriptor->normalize();
    EXPECT_EQ(descriptor->urlHostname, "localhost");

    struct ServerCase {
        std::string url;
        std::optional<std::string> expected;
    } servers[] = {
        {"https://play.example.com/game?x=1", "https://play.example.com/game?x=1"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"not a url", std::nullopt},
        {"relative/path", std::nullopt},
        {"", std::nullopt},
        {"http://bad host", std::nullopt},
    };
    // A server URL has to be absolute and well formed. Plain words, a relative path, an empty text
    // and a host with a space in it are cleared to unset, while a usable URL keeps its text
    // exactly, with port and query.
    for (const auto& [url, expected] : servers) {
        SCOPED_TRACE(url);
        descriptor->serverURL = url;
        descriptor->normalize();
        EXPECT_EQ(descriptor->serverURL, expected);
    }

    struct PathCase {
        std::string path;
        std::optional<std::string> expected;
    } paths[] = {
        {"   ", std::nullopt},          {"", std::nullopt}, {" \n\t\r ", std::nullopt},
        {"\u00a0\u2028", std::nullopt}, {" a ", " a "},     {"start.html", "start.html"},
    };
    // Blank takes in more than ASCII white space: the no-break space U+00A0 and the line separator
    // U+2028 count too. A path with other characters is not trimmed, so " a " keeps both its
    // spaces.
    for (const auto& [path, expected] : paths) {
        SCOPED_TRACE(path);
        descriptor->appStartPath = path;
        descriptor->normalize();
        EXPECT_EQ(descriptor->appStartPath, expected);
    }
}

// Follows the value from the file through to the finished configuration, where the test above
// called normalize by hand.
TEST(InstanceDescriptor, AStartPathOfSpacesFromTheFileIsTreatedAsUnset)
{
    InstancePackage package;
    auto configuration = package.configuration(R"({"server": {"appStartPath": "    "}})");
    EXPECT_EQ(configuration->appStartPath(), std::nullopt);
    // With the start path unset, the start address is the server URL itself, with no run of spaces
    // appended to it.
    EXPECT_EQ(configuration->appStartServerURL().absoluteString(), "keelson://localhost");
    // The file counterpart falls back in the same way, to the application folder itself.
    EXPECT_EQ(configuration->appStartFileURL(), package.url("public"));
}

} // namespace
