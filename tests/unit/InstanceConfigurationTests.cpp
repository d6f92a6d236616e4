// The immutable instance configuration: what it takes from the descriptor, its
// URLs, plugin configurations, key-path reads and the navigation host patterns.

#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "Keelson/Plugin/PluginConfig.h"
#include "tests/support/InstancePackage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace keelson;
using platform::Url;
using testing_support::InstancePackage;

namespace {

// "production" logs in both kinds of build, "debug" only in a debug build and "none" in neither.
// Without a setting the result is that of "debug". Letter case is ignored, and the setting may
// stand under "ios" or at the top of the file.
TEST(InstanceConfiguration, LoggingFollowsTheBehaviourAndTheBuild)
{
    struct Case {
        std::string config;
        bool isDebug;
        bool expected;
    } cases[] = {
        {R"({"ios": {"loggingBehavior": "Production"}})", false, true},
        {R"({"ios": {"loggingBehavior": "production"}})", true, true},
        {R"({"ios": {"loggingBehavior": "none"}})", true, false},
        {R"({"ios": {"loggingBehavior": "none"}})", false, false},
        {R"({"ios": {"loggingBehavior": "debug"}})", true, true},
        {R"({"ios": {"loggingBehavior": "debug"}})", false, false},
        {R"({"loggingBehavior": "production"})", false, true},
        {R"({})", true, true},
        {R"({})", false, false},
    };
    InstancePackage package;
    // The isDebug flag is passed in, so both kinds of build are covered whichever way the tests
    // themselves were compiled.
    for (const auto& [config, isDebug, expected] : cases) {
        SCOPED_TRACE(config + (isDebug ? " debug" : " release"));
        EXPECT_EQ(package.configuration(config, isDebug)->loggingEnabled(), expected);
    }

    // A behaviour that is none of the three (two bits at once) logs nothing.
    auto descriptor = package.defaultDescriptor();
    descriptor->loggingBehavior = LoggingBehavior::debug | LoggingBehavior::production;
    EXPECT_FALSE(KELInstanceConfiguration::make(*descriptor, true)->loggingEnabled());
}

// make corrects the descriptor in place before copying from it: the scheme "HTTP" gives way to
// "keelson", and the unusable server URL and the blank start path are removed. A caller that goes
// on using its descriptor sees the corrected values.
TEST(InstanceConfiguration, BuildingNormalisesTheDescriptorAndCopiesEveryField)
{
    InstancePackage package;
    package.write("config.xml", R"(<widget><preference name="DisableDeploy" value="yes"/></widget>)");
    package.writeConfig(R"({
        "ios": {"appendUserAgent": "A", "overrideUserAgent": "O", "backgroundColor": "#00000080",
                "scrollEnabled": false, "zoomEnabled": true, "allowsLinkPreview": false,
                "handleApplicationNotifications": false, "webContentsDebuggingEnabled": true, "initialFocus": false,
                "limitsNavigationsToAppBoundDomains": true, "contentInset": "automatic",
                "preferredContentMode": "mobile"},
        "server": {"iosScheme": "HTTP", "url": "no url", "errorPath": "oops.html", "appStartPath": "  ",
                   "allowNavigation": ["example.com"]},
        "plugins": {"P": {"k": 1}}
    })");
    // Both files have to be written before this call, because the descriptor takes its values from
    // them.
    auto descriptor = package.defaultDescriptor();
    auto c = KELInstanceConfiguration::make(*descriptor, false);

    // The descriptor itself was normalised.
    EXPECT_EQ(descriptor->urlScheme, "keelson");
    EXPECT_EQ(descriptor->serverURL, std::nullopt);
    EXPECT_EQ(descriptor->appStartPath, std::nullopt);

    EXPECT_EQ(c->localURL().absoluteString(), "keelson://localhost");
    // With the bad server URL gone, the server URL falls back to the local one.
    EXPECT_EQ(c->serverURL(), c->localURL());
    EXPECT_EQ(c->appendedUserAgentString(), "A");
    EXPECT_EQ(c->overridenUserAgentString(), "O");
    // Alpha is the last pair of digits: in #00000080 it is 0x80, thus 128 of 255.
    EXPECT_EQ(c->backgroundColor(), (platform::Color{0, 0, 0, 128 / 255.0}));
    EXPECT_FALSE(c->scrollingEnabled());
    EXPECT_TRUE(c->zoomingEnabled());
    EXPECT_FALSE(c->allowLinkPreviews());
    EXPECT_FALSE(c->handleApplicationNotifications());
    EXPECT_TRUE(c->isWebDebuggable());
    EXPECT_FALSE(c->hasInitialFocus());
    EXPECT_TRUE(c->limitsNavigationsToAppBoundDomains());
    // This value comes from the DisableDeploy preference in config.xml, not from the JSON file.
    EXPECT_TRUE(c->deployDisabled());
    EXPECT_EQ(c->contentInsetAdjustmentBehavior(), platform::ContentInsetAdjustment::automatic);
    EXPECT_EQ(c->preferredContentMode(), "mobile");
    EXPECT_EQ(c->errorPath(), "oops.html");
    EXPECT_EQ(c->appStartPath(), std::nullopt);
    // The braces build a list with one element, so the comparison also checks that no further host
    // was added.
    EXPECT_EQ(c->allowedNavigationHostnames(), std::vector<std::string>{"example.com"});
    // The number is built as a 64-bit integer to match how a JSON value without a fraction is
    // held.
    EXPECT_EQ(c->pluginConfigurations(), (JSObject{{"P", JSObject{{"k", JSNumber(std::int64_t{1})}}}}));
    EXPECT_EQ(c->appLocation(), package.url("public"));
    EXPECT_EQ(c->legacyConfig(), descriptor->legacyConfig);

    // Later changes to the descriptor do not reach the configuration.
    descriptor->scrollingEnabled = true;
    EXPECT_FALSE(c->scrollingEnabled());
}

TEST(InstanceConfiguration, StartErrorAndOriginURLs)
{
    InstancePackage package;
    auto plain = package.configuration("{}");
    // Without a start path the start file is the app folder itself, and no error URL exists unless
    // an error path is configured.
    EXPECT_EQ(plain->appStartFileURL(), package.url("public"));
    EXPECT_EQ(plain->appStartServerURL().absoluteString(), "keelson://localhost");
    EXPECT_EQ(plain->errorPathURL(), std::nullopt);

    auto custom = package.configuration(R"({"server": {"iosScheme": "game", "hostname": "app.local",
        "appStartPath": "levels/start page.html", "errorPath": "/error.html"}})");
    EXPECT_EQ(custom->localURL().absoluteString(), "game://app.local");
    EXPECT_EQ(custom->serverURL().absoluteString(), "game://app.local");
    // File and server URLs are built from the same start path; in the server URL its space shows
    // as %20.
    EXPECT_EQ(custom->appStartFileURL(), package.url("public/levels/start page.html"));
    EXPECT_EQ(custom->appStartServerURL().absoluteString(), "game://app.local/levels/start%20page.html");
    ASSERT_TRUE(custom->errorPathURL());
    // The leading slash of "/error.html" must not double the one after the host; a path without it
    // is accepted for appStartPath above.
    EXPECT_EQ(custom->errorPathURL()->absoluteString(), "game://app.local/error.html");

    auto remote = package.configuration(R"({"server": {"url": "https://play.example.com/v2", "appStartPath": "a"}})");
    // A remote server changes only the server URL; the local origin keeps its default scheme and
    // host.
    EXPECT_EQ(remote->localURL().absoluteString(), "keelson://localhost");
    EXPECT_EQ(remote->serverURL().absoluteString(), "https://play.example.com/v2");
    // The start path is appended to the server's own path. Ordinary relative resolution of "a"
    // against "/v2" would replace the last segment and give "/a".
    EXPECT_EQ(remote->appStartServerURL().absoluteString(), "https://play.example.com/v2/a");

    // A host that makes no URL leaves the origin on "localhost", never without one.
    auto badHost = package.configuration(R"({"server": {"iosScheme": "game", "hostname": "two words"}})");
    // Only the host falls back; the configured scheme "game" is kept.
    EXPECT_EQ(badHost->localURL().absoluteString(), "game://localhost");
}

// A configuration is never changed in place. Moving the app to another folder makes a new object
// that differs only in its location and in what is derived from it.
TEST(InstanceConfiguration, UpdatingTheAppLocationCopiesEverythingElse)
{
    InstancePackage package;
    auto original = package.configuration(R"({"server": {"hostname": "h", "appStartPath": "index.html",
        "allowNavigation": ["*.a.com"]}, "ios": {"zoomEnabled": true}, "plugins": {"P": {"x": "y"}}})",
                                          true);
    // The folder need not exist, since only URLs are compared and no file is read from it.
    Url bundle = Url::fileUrl("/var/lib/bundles/abc");

    // The member function and the make overload are two ways to the same copy, so both results go
    // through the same checks.
    auto moved = original->updatingAppLocation(bundle);
    auto made = KELInstanceConfiguration::make(*original, bundle);
    for (const auto& copy : {moved, made}) {
        EXPECT_EQ(copy->appLocation(), bundle);
        // The start file is worked out from the new location, so it has to follow the move, while
        // the start path itself stays "index.html".
        EXPECT_EQ(copy->appStartFileURL().absoluteString(), "file:///var/lib/bundles/abc/index.html");
        EXPECT_EQ(copy->localURL(), original->localURL());
        EXPECT_EQ(copy->serverURL(), original->serverURL());
        EXPECT_EQ(copy->appStartPath(), original->appStartPath());
        EXPECT_EQ(copy->allowedNavigationHostnames(), original->allowedNavigationHostnames());
        EXPECT_EQ(copy->pluginConfigurations(), original->pluginConfigurations());
        EXPECT_EQ(copy->legacyConfig(), original->legacyConfig());
        EXPECT_EQ(copy->zoomingEnabled(), original->zoomingEnabled());
        EXPECT_EQ(copy->loggingEnabled(), original->loggingEnabled());
    }
    // The source still points at its own folder after both copies were made.
    EXPECT_EQ(original->appLocation(), package.url("public"));
}

// Typed getters return a value only when the stored JSON has the right type; otherwise the caller
// gets its default, or no value if it gave none. Nothing is converted from one type to another.
TEST(InstanceConfiguration, PluginConfigurationsAreReadByKeyPath)
{
    InstancePackage package;
    auto c = package.configuration(R"({"plugins": {
        "KeelsonUpdater": {"autoUpdate": false, "updateUrl": "https://u.example.com", "periodCheckDelay": 600,
                           "appReadyTimeout": 2.0, "ratio": 2.5, "huge": 18446744073709551615,
                           "channels": ["beta", 2], "nested": {"deep": {"value": "found"}}, "nothing": null},
        "NotAnObject": 5,
        "Empty": {}
    }})");

    EXPECT_EQ(c->getPluginConfigValue("KeelsonUpdater", "updateUrl"), JSValue("https://u.example.com"));
    // Each dot steps into a nested object: "nested", then "deep", then "value".
    EXPECT_EQ(c->getPluginConfigValue("KeelsonUpdater", "nested.deep.value"), JSValue("found"));
    EXPECT_EQ(c->getPluginConfigValue("KeelsonUpdater", "missing"), std::nullopt);
    // An unknown plugin and an unknown key look the same to the caller: no value.
    EXPECT_EQ(c->getPluginConfigValue("Missing", "updateUrl"), std::nullopt);

    auto updater = c->getPluginConfig("KeelsonUpdater");
    EXPECT_FALSE(updater->isEmpty());
    EXPECT_EQ(updater->getString("updateUrl", "d"), "https://u.example.com");
    // The delay is the number 600, which is not turned into text, so the default "d" comes back.
    EXPECT_EQ(updater->getString("periodCheckDelay", "d"), "d");
    EXPECT_EQ(updater->getString("nested.deep.value"), "found");
    EXPECT_EQ(updater->getString("nested..deep.value."), "found"); // empty components dropped
    EXPECT_FALSE(updater->getBoolean("autoUpdate", true));
    // The URL is a text, not a boolean, so this true is the default and not a reading of the
    // value.
    EXPECT_TRUE(updater->getBoolean("updateUrl", true));
    EXPECT_EQ(updater->getInt("periodCheckDelay", -1), 600);
    // A whole number written with a fraction part counts as an integer: 2.0 gives 2, while 2.5 is
    // not rounded and gives the default.
    EXPECT_EQ(updater->getInt("appReadyTimeout", -1), 2);
    EXPECT_EQ(updater->getInt("ratio", -1), -1);
    // 18446744073709551615 is 2^64 - 1, too large for the integer type, so the default is returned
    // instead of a wrapped value.
    EXPECT_EQ(updater->getInt("huge", -1), -1);
    // false is not read as 0.
    EXPECT_EQ(updater->getInt("autoUpdate", -1), -1);
    EXPECT_EQ(updater->getArray("channels"), (JSArray{"beta", JSNumber(std::int64_t{2})}));
    EXPECT_EQ(updater->getArray("updateUrl", JSArray{"fallback"}), JSArray{"fallback"});
    EXPECT_EQ(updater->getObject("nested"), (JSObject{{"deep", JSObject{{"value", "found"}}}}));
    // A list is not an object, and a null entry is not an empty one; both give no value here.
    EXPECT_EQ(updater->getObject("channels"), std::nullopt);
    EXPECT_EQ(updater->getObject("nothing"), std::nullopt);
    // The null entry counts as well: nine keys were written and nine remain.
    EXPECT_EQ(updater->getConfigJSON().size(), 9u);

    // A number where an object belongs, an empty object, an unknown name and an empty name all
    // give a usable but empty config. Callers can read defaults from it without testing for a
    // missing plugin first.
    for (const char* name : {"NotAnObject", "Empty", "Missing", ""}) {
        SCOPED_TRACE(name);
        auto config = c->getPluginConfig(name);
        EXPECT_TRUE(config->isEmpty());
        EXPECT_EQ(config->getString("x", "default"), "default");
        EXPECT_EQ(config->getInt("x", 7), 7);
    }
}

// The same key-path rules apply to the whole file, starting at its top object.
TEST(InstanceConfiguration, ValuesOfTheWholeFileAreReadByKeyPath)
{
    InstancePackage package;
    auto c = package.configuration(R"({"appId": "com.example.game", "server": {"hostname": "h", "port": 8},
        "list": [1]})");
    EXPECT_EQ(c->getString("appId"), "com.example.game");
    EXPECT_EQ(c->getString("server.hostname"), "h");
    // getString refuses the number 8, while getValue on the next line returns it with its own
    // type.
    EXPECT_EQ(c->getString("server.port"), std::nullopt);
    EXPECT_EQ(c->getValue("server.port"), JSValue(JSNumber(std::int64_t{8})));
    EXPECT_EQ(c->getValue("list"), JSValue(JSArray{JSNumber(std::int64_t{1})}));
    // Paths lead through objects only: a list cannot be indexed and a text has no members.
    EXPECT_EQ(c->getValue("list.0"), std::nullopt);
    EXPECT_EQ(c->getValue("appId.length"), std::nullopt);
    // Empty components are dropped, so both "" and "..." leave no key to look up and give no value
    // instead of the whole file.
    EXPECT_EQ(c->getValue(""), std::nullopt);
    EXPECT_EQ(c->getValue("..."), std::nullopt);
}

TEST(InstanceConfiguration, HostPatternsMatchByLabels)
{
    struct Case {
        std::string pattern;
        std::string host;
        bool matches;
    } cases[] = {
        {"*", "anything.example.com", true},
        {"*", "", true},
        {"example.com", "example.com", true},
        {"Example.COM", "example.com", true},
        {"example.com", "EXAMPLE.com", true},
        {"example.com", "www.example.com", false},
        {"www.example.com", "example.com", false},
        {"*.example.com", "www.example.com", true},
        {"*.example.com", "WWW.Example.Com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "www.example.org", false},
        {"www.*.com", "www.example.com", true},
        {"www.*.com", "api.example.com", false},
        {"*.*", "example.com", true},
        {"*.*", "com", false},
        {"*.*", "a.b.c", false},
        {"example.com", "example.com.evil.net", false},
        {"example.com.", "example.com", true}, // empty labels dropped
        {".example..com", "example.com", true},
        {"example.com", "example.co", false},
        {"exam*.com", "example.com", false}, // "*" stands only for a whole label
    };
    // Pattern and host are added to the message because this loop sets no trace for its rows.
    for (const auto& [pattern, host, matches] : cases)
        EXPECT_EQ(hostMatchesPattern(pattern, host), matches) << pattern << " / " << host;

    InstancePackage package;
    auto c = package.configuration(R"({"server": {"allowNavigation": ["cdn.example.org", "*.example.com"]}})");
    // One matching pattern is enough, whether an exact host or a wildcard.
    EXPECT_TRUE(c->shouldAllowNavigationTo("cdn.example.org"));
    EXPECT_TRUE(c->shouldAllowNavigationTo("Play.Example.com"));
    // The wildcard does not include the bare domain; a configuration that needs it has to list
    // "example.com" too.
    EXPECT_FALSE(c->shouldAllowNavigationTo("example.com"));
    EXPECT_FALSE(c->shouldAllowNavigationTo("evil.org"));
    // Without an allowNavigation list no host matches, so the default is to refuse.
    EXPECT_FALSE(package.configuration("{}")->shouldAllowNavigationTo("example.com"));
}

} // namespace
