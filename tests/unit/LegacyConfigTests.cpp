// The legacy layer's config.xml: its settings, the built-in document that stands
// in for a missing file, the boolean reading of a setting and deployDisabled.

#include "Keelson/Instance/KELInstanceDescriptor.h"
#include "Keelson/Legacy/LegacyConfigParser.h"
#include "tests/support/InstancePackage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

using namespace keelson;
using testing_support::InstancePackage;

namespace {

using Settings = std::map<std::string, std::string>;

// Names are folded to lower case before they are stored, so "DisableDeploy" and "disabledeploy"
// share one key and the later "false" replaces "true". Nesting does not matter, which is why the
// preference inside platform counts, but the element name is matched exactly and Preference is
// passed over. An element lacking its name or its value adds no setting.
TEST(LegacyConfig, PreferencesAnywhereInTheDocumentBecomeLowerCasedSettings)
{
    LegacyConfigParser parser;
    ASSERT_TRUE(parser.parseDocument(R"(<?xml version="1.0" encoding="utf-8"?>
        <!-- the widget of a game -->
        <widget xmlns="http://www.w3.org/ns/widgets" id="com.example.game" version="2.1.0">
          <access origin="*"/>
          <preference name="DisableDeploy" value="true"/>
          <preference name="BackupWebStorage" value="none"></preference>
          <platform name="ios"><preference name="Orientation" value="portrait &amp; more"/></platform>
          <preference name="disabledeploy" value="false"/>
          <preference name="NoValue"/>
          <preference value="no name"/>
          <Preference name="OtherCase" value="x"/>
        </widget>)"))
        << parser.error();
    EXPECT_EQ(parser.settings(),
              (Settings{{"disabledeploy", "false"}, {"backupwebstorage", "none"}, {"orientation", "portrait & more"}}));
    // The lookup folds its argument as well, so callers may use any spelling of the case.
    EXPECT_EQ(parser.setting("BACKUPWEBSTORAGE"), "none");
    EXPECT_EQ(parser.setting("missing"), std::nullopt);
    EXPECT_EQ(parser.error(), "");
}

// A setting that is absent reads as false, so the built-in document leaves deploy on.
TEST(LegacyConfig, TheBuiltInDocumentParsesToNoSettings)
{
    LegacyConfigParser parser;
    EXPECT_TRUE(parser.parseDocument(LegacyConfigParser::builtInDocument)) << parser.error();
    EXPECT_TRUE(parser.settings().empty());
    EXPECT_FALSE(parser.booleanSetting("DisableDeploy"));
}

TEST(LegacyConfig, MalformedDocumentsKeepWhatWasReadBeforeTheFault)
{
    LegacyConfigParser parser;
    // The unquoted value=2 is the fault. Preference A was complete before it and stays, while B,
    // whose own tag is broken, is not stored.
    EXPECT_FALSE(parser.parseDocument(R"(<widget><preference name="A" value="1"/><preference name="B" value=2/>)"));
    EXPECT_EQ(parser.settings(), (Settings{{"a", "1"}}));
    EXPECT_NE(parser.error(), "");

    // One parser takes all these texts in turn, so each failure has to report itself whatever
    // state the last one left. They cover no root element, an unclosed root, mismatched tags and a
    // byte that cannot start UTF-8.
    for (const char* document : {"", "   ", "<widget>", "not xml", "<widget></other>", "<a><b></a>", "\xff<x/>"}) {
        SCOPED_TRACE(document);
        EXPECT_FALSE(parser.parseDocument(document));
        EXPECT_NE(parser.error(), "");
    }
    // A later good parse replaces settings and clears the error.
    EXPECT_TRUE(parser.parseDocument(R"(<widget><preference name="C" value="3"/></widget>)"));
    EXPECT_EQ(parser.settings(), (Settings{{"c", "3"}}));
    EXPECT_EQ(parser.error(), "");

    // A file that cannot be read clears the settings of the earlier parse: "c" is gone, unlike the
    // part kept from a malformed document.
    EXPECT_FALSE(parser.parseFile("/nonexistent/config.xml"));
    EXPECT_TRUE(parser.settings().empty());
    EXPECT_NE(parser.error(), "");
}

TEST(LegacyConfig, BooleanReadingOfTexts)
{
    // The rows fit a reading that skips leading white space, one sign and then zeros, and is true
    // if the next character is Y, T in either case or a digit 1 to 9. " +00t" loses the blank, the
    // plus and two zeros and meets t, so it is true; "+-1" meets a second sign and is false. What
    // follows the deciding character does not count.
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"true", true}, {"True", true},  {"TRUE", true}, {"yes", true},    {"YES", true},   {"y", true},
        {"t", true},    {"1", true},     {"9", true},    {"007", true},    {"  yes", true}, {"\n\ttrue", true},
        {"+1", true},   {"-1", true},    {"10", true},   {"false", false}, {"no", false},   {"0", false},
        {"000", false}, {"", false},     {"   ", false}, {"on", false},    {"x1", false},   {"+-1", false},
        {"-0", false},  {"nope", false}, {"0yes", true}, {" +00t", true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(textBooleanValue(text), expected) << '"' << text << '"';
}

TEST(LegacyConfig, DeployIsDisabledOnlyByATrueDisableDeploySetting)
{
    struct Case {
        std::string preferences;
        bool expected;
    } cases[] = {
        {R"(<preference name="DisableDeploy" value="true"/>)", true},
        {R"(<preference name="disableDeploy" value="Yes"/>)", true},
        {R"(<preference name="DISABLEDEPLOY" value="1"/>)", true},
        {R"(<preference name="DisableDeploy" value="false"/>)", false},
        {R"(<preference name="DisableDeploy" value="no"/>)", false},
        {R"(<preference name="DisableDeploy" value=""/>)", false},
        {R"(<preference name="Deploy" value="true"/>)", false},
        {"", false},
    };
    // One package serves all rounds; config.xml is rewritten before each descriptor is made, so
    // each descriptor reads that round's text.
    InstancePackage package;
    package.writeConfig("{}");
    for (const auto& [preferences, expected] : cases) {
        SCOPED_TRACE(preferences);
        package.write("config.xml", "<widget>" + preferences + "</widget>");
        auto descriptor = package.defaultDescriptor();
        EXPECT_EQ(descriptor->warnings, 0u);
        EXPECT_EQ(descriptor->deployDisabled(), expected);
        // The configuration made from the descriptor has to give the same answer as the descriptor
        // itself.
        EXPECT_EQ(KELInstanceConfiguration::make(*descriptor, false)->deployDisabled(), expected);
    }

    // Without the file the built-in document is parsed: bit 8, deploy stays on.
    package.remove("config.xml");
    auto descriptor = package.defaultDescriptor();
    // Compared as a whole value rather than by testing a bit, so an additional warning would fail
    // too.
    EXPECT_EQ(descriptor->warnings, InstanceWarning::legacyFileMissing);
    EXPECT_FALSE(descriptor->deployDisabled());
    // The missing file shows up as a warning and not as a parse error, since the document parsed
    // in its place is well formed.
    EXPECT_EQ(descriptor->legacyParser->error(), "");
}

TEST(LegacyConfig, TheShippedFileParsesWithDeployOn)
{
    // Three parent steps lead from this source file through tests/unit and tests to the root that
    // holds App, so moving the file to another depth means changing their number.
    auto shipped =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "App" / "Resources" / "config.xml";
    LegacyConfigParser parser;
    ASSERT_TRUE(parser.parseFile(shipped)) << parser.error();
    // The text is checked first because booleanSetting is false for a missing setting as well;
    // this line proves that the file really holds one.
    EXPECT_EQ(parser.setting("DisableDeploy"), "false");
    EXPECT_FALSE(parser.booleanSetting("DisableDeploy"));
}

} // namespace
