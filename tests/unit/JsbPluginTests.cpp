/*
 * Checks a plugin's fixed configuration record from two sides: through the bridge, by sending a
 * page call and cutting the JSON out of the script that answers it, and directly, through the
 * static accessor. Both are compared with the JSON file in the source tree, which is read again on
 * each use, so a compiled-in record that no longer matches the file fails here. A table of keys in
 * order sets the expected shape, and the fixture registers the classes and creates the bridge
 * before each bridge test.
 */
#include "App/AppRegistration.h"
#include "App/JsbPlugin.h"
#include "Keelson/Bridge/UTF8File.h"
#include "Keelson/JS/JSONText.h"
#include "tests/support/BridgeFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace keelson;
using namespace testing_support;

namespace {

// The record's members in their order, and whether each is the one boolean.
struct MemberKind {
    const char* key;
    bool isBoolean;
};
// Order matters: the keys are compared as a sequence, so a member added to or moved in the record
// must be added or moved here too. The array's size is also the member count expected of the
// build-time file.
constexpr MemberKind recordMembers[] = {
    {"package", false},
    {"jpushPackageName", false},
    {"jpushChannel", false},
    {"jpushAppKey", false},
    {"firebasePackageName", false},
    {"firebaseChannel", false},
    {"firebaseProjectId", false},
    {"firebaseAppId", false},
    {"firebaseApiKey", false},
    {"firebaseGcmSenderId", false},
    {"firebaseStorageBucket", false},
    {"engagePackageName", false},
    {"engageChannel", false},
    {"engageAppKey", false},
    {"engageApsForProduction", true},
    {"pushProvider", false},
    {"pushList", false},
    {"apiList", false},
    {"platformCode", false},
    {"configName", false},
};

// The build-time file the record is compiled from, read afresh from the source tree.
JSObject buildTimeFile()
{
    // Three steps up from this source file: to tests/unit, to tests, then to the root that holds
    // App.
    auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "App" / "jsb-config.json";
    auto text = readUTF8File(path);
    // ADD_FAILURE records the failure without returning, which a function with a return value
    // needs; the ASSERT macros only work in void functions.
    if (!text)
        ADD_FAILURE() << "cannot read " << path;
    auto parsed = parseJSON(text.value_or(""));
    const JSObject* object = parsed ? parsed->as<JSObject>() : nullptr;
    if (!object)
        ADD_FAILURE() << path << " is not a JSON object: " << (parsed ? "" : parsed.error().message);
    // The pointer refers into the parse result, a local, so the object is copied out before that
    // goes away.
    return object ? *object : JSObject{};
}

std::vector<std::string> keysOf(const JSObject& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object)
        keys.push_back(key);
    return keys;
}

// A bridge whose keelson.config.json names the plugin's class in "packageClassList".
class JsbPluginOnTheBridge : public BridgeTest {
protected:
    void SetUp() override
    {
        app::registerClasses();
        createBridge(R"({"packageClassList":["JsbPlugin"]})");
    }

    // The JSON text of the data of the page's answer to one "getConfig" call.
    std::string answerTo(const std::string& optionsJson)
    {
        // Scripts pile up over a test, so the answer is recognised by the count rising by exactly
        // one from here.
        std::size_t before = scripts().size();
        bridge->receiveMessage(callMessage("jsb", "getConfig", "cfg", optionsJson));
        // The method answers through a promise, so pending work has to run before the scripts are
        // counted.
        settle();
        if (scripts().size() != before + 1) {
            ADD_FAILURE() << "expected one answer, got " << scripts().size() - before;
            return {};
        }
        const std::string& script = scripts().back();
        EXPECT_THAT(script, testing::HasSubstr("success: true,"));
        const std::string dataMarker = "data: ", end = "\n })";
        auto start = script.find(dataMarker);
        if (start == std::string::npos || !script.ends_with(end)) {
            ADD_FAILURE() << "not a success script: " << script;
            return {};
        }
        start += dataMarker.size();
        // The length leaves out both the text before the data and the four-character ending: with
        // data starting at 40 in a script of 100 characters, 56 are returned.
        return script.substr(start, script.size() - end.size() - start);
    }
};

TEST_F(JsbPluginOnTheBridge, IsRegisteredFromThePackageClassListWithItsDescription)
{
    auto plugin = std::dynamic_pointer_cast<app::JsbPlugin>(bridge->plugin("jsb"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->pluginId(), "jsb");
    EXPECT_EQ(plugin->pluginName(), "jsb");
    // Fatal on a mismatch, because the lines below index element 0.
    ASSERT_EQ(plugin->pluginMethods().size(), 1u);
    EXPECT_EQ(plugin->pluginMethods()[0].name(), "getConfig");
    EXPECT_EQ(plugin->pluginMethods()[0].returnType(), KELPluginReturnType::promise);
}

TEST_F(JsbPluginOnTheBridge, ThePageReceivesTheTwentyMembersAsStringsAndOneBooleanFalse)
{
    std::string data = answerTo("{}");
    auto parsed = parseJSON(data);
    ASSERT_TRUE(parsed) << data;
    const JSObject* record = parsed->as<JSObject>();
    ASSERT_NE(record, nullptr) << data;

    std::vector<std::string> expectedKeys;
    for (const auto& member : recordMembers)
        expectedKeys.push_back(member.key);
    EXPECT_EQ(keysOf(*record), expectedKeys);
    for (const auto& member : recordMembers) {
        SCOPED_TRACE(member.key);
        const JSValue* value = record->find(member.key);
        // Ends the whole test rather than this pass of the loop, since the value is dereferenced
        // next.
        ASSERT_NE(value, nullptr);
        if (member.isBoolean)
            EXPECT_EQ(*value, JSValue(false));
        else
            EXPECT_TRUE(value->is<std::string>());
    }
    // Looks at the raw text as well, so the boolean must be written unquoted and without a space
    // after the colon.
    EXPECT_THAT(data, testing::HasSubstr(R"("engageApsForProduction":false)"));
}

TEST_F(JsbPluginOnTheBridge, AnyOptionsGiveTheSameRecordTakenFromTheBuildTimeFile)
{
    const JSObject file = buildTimeFile();
    ASSERT_EQ(file.size(), std::size(recordMembers));
    // The answers are compared as text, so member order and spacing must match the writer's
    // output, not just the values.
    const std::string expected = writeJSON(file).value_or("");
    for (const char* options : {"{}", R"({"package":"com.other.app","apiList":""})", R"({"a":[1,{"b":null}]})",
                                R"({"engageApsForProduction":true})"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(answerTo(options), expected);
    }
}

TEST(JsbPluginRecord, IsAFreshCopyOfTheBuildTimeFileEachTime)
{
    JSObject changed = app::JsbPlugin::configuration();
    changed.set("package", "com.changed.app");
    changed.remove("apiList");
    EXPECT_EQ(app::JsbPlugin::configuration(), buildTimeFile());
    // Comparing the key lists checks member order explicitly, whatever object equality covers.
    EXPECT_EQ(keysOf(app::JsbPlugin::configuration()), keysOf(buildTimeFile()));
}

TEST(JsbPluginRecord, ApiListIsTenHttpsBaseUrlsJoinedByCommas)
{
    const JSObject record = app::JsbPlugin::configuration();
    const JSValue* apiList = record.find("apiList");
    ASSERT_NE(apiList, nullptr);
    ASSERT_TRUE(apiList->is<std::string>());
    const std::string& text = *apiList->as<std::string>();

    // Scheme and host only: no path, no port, no trailing slash, no spaces.
    const std::regex baseUrl(R"(https://[a-z0-9]+(-[a-z0-9]+)*(\.[a-z0-9]+(-[a-z0-9]+)*)+)");
    std::vector<std::string> urls;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        urls.push_back(text.substr(start, comma - start));
    // The last piece has no comma after it: "a,b" yields "a" in the loop and "b" here. A trailing
    // comma would add an empty entry, which the pattern rejects.
    urls.push_back(text.substr(start));

    EXPECT_EQ(urls.size(), 10u);
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(std::regex_match(url, baseUrl));
    }
    // A set drops repeats, so ten entries with one pair alike would give 9 against 10.
    EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()).size(), urls.size()) << "a server listed twice";
}

} // namespace
