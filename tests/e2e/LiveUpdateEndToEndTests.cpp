// A live update the way a studio ships one, all of it real: the keelson-bundle
// program makes a key pair, signs and publishes version 1.1.0 of a small game and
// its channels; keelson-update-server serves the publish folder on 127.0.0.1; the
// App, pointed at that server by `keelson-bundle app-config`, installs 1.1.0 by
// itself, whose page then chooses, reads, lists and forgets its channel through the
// updater plugin. The server's SQLite database holds what the device reported.
// On a channel without automatic major upgrades, a device of 1.x is told of 2.0.0
// and installs nothing.

#include "Platform/Store/PropertyValue.h"
#include "Platform/Store/PropertyValueJson.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/AppRun.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/KeelsonUpdateServerProcess.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::PropertyArray;
using platform::PropertyDictionary;
using platform::PropertyValue;
using testing_support::AppRun;
using testing_support::KeelsonUpdateServerProcess;
using testing_support::SqliteRows;

namespace {

const std::string appId = "com.tidewell.test.liveupdate";

std::string shownLine(const std::string& bundle) { return "[log] - page of bundle " + bundle + " shows"; }

// The builtin page only says that it shows.
const std::string builtinPage = "<!doctype html><title>builtin</title><body>builtin<script>"
                                "console.log('page of bundle builtin shows');</script>";

// The 1.1.0 page says it shows, tells the updater it started, then makes the channel
// calls one after the other and prints each result as "channel call NAME: JSON".
const std::string updatedPage = R"(<!doctype html><title>1.1.0</title><body>1.1.0<script>
console.log('page of bundle 1.1.0 shows');
const updater = window.Keelson.Plugins.KeelsonUpdater;
const print = (name, result) => console.log('channel call ' + name + ': ' + JSON.stringify(result));
(async () => {
  await updater.notifyAppReady({});
  print('getDeviceId', await updater.getDeviceId());
  print('setChannel', await updater.setChannel({channel: 'beta'}));
  print('getChannel', await updater.getChannel());
  print('listChannels', await updater.listChannels());
  print('unsetChannel', await updater.unsetChannel());
  print('getChannelAfterUnset', await updater.getChannel());
})().catch((error) => console.log('channel call failed: ' + error.code + ' ' + error.message));
</script>)";

// A builtin page that prints the updater's news of a major upgrade and, once refused,
// which bundle is current.
const std::string majorWatchingPage = R"(<!doctype html><title>builtin</title><body>builtin<script>
const updater = window.Keelson.Plugins.KeelsonUpdater;
const print = (name, event) => console.log('updater event ' + name + ': ' + JSON.stringify(event));
(async () => {
  await updater.addListener('breakingAvailable', (event) => print('breakingAvailable', event));
  await updater.addListener('majorAvailable', (event) => print('majorAvailable', event));
  await updater.addListener('backendRefused', async (event) => {
    print('backendRefused', event);
    console.log('current bundle after the refusal: ' + (await updater.current()).bundle.id);
  });
  console.log('page listens');
})().catch((error) => console.log('page failed: ' + error.message));
</script>)";

class LiveUpdateEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(testing_support::prepareForAppRun(package, NATIVE_BRIDGE_SCRIPT, appId));
        package.write("public/index.html", builtinPage);
        package.writeConfig(R"({"appId": ")" + appId + R"(", "webDir": "public", "loggingBehavior": "production",
            "packageClassList": ["KeelsonUpdaterPlugin"],
            "plugins": {"KeelsonUpdater": {"appReadyTimeout": 10000, "disableJSLogging": true}}})");
    }

    // Runs keelson-bundle with these arguments; false (and a failure) when it fails.
    bool bundleTool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KEELSON_BUNDLE_PROGRAM);
        const testing_support::ProgramRun run = testing_support::runProgram(arguments);
        EXPECT_EQ(run.exitStatus, 0) << arguments[1] << ": " << run.err;
        return run.exitStatus == 0;
    }

    fs::path path(const std::string& name) const { return work.path() / name; }
    std::string publish() const { return path("publish").string(); }

    SqliteRows rows(const std::string& query) const
    {
        return testing_support::sqliteRows(path("publish") / "server.sqlite", query);
    }

    // The JSON the page printed after "channel call NAME: ".
    static std::optional<PropertyValue> printedResult(const std::string& output, const std::string& name)
    {
        const std::string marker = "channel call " + name + ": ";
        const std::size_t at = output.find(marker);
        if (at == std::string::npos)
            return std::nullopt;
        const std::size_t start = at + marker.size();
        auto read = platform::propertyValueFromJson(output.substr(start, output.find('\n', start) - start));
        EXPECT_TRUE(read) << name << ": " << read.error().message;
        if (!read)
            return std::nullopt;
        return std::move(read).value();
    }

    // The studio's side: keys and this version of a one-page game signed and published.
    bool publishGame(const std::string& version, const std::string& page)
    {
        const fs::path game = path("game-" + version);
        fs::create_directories(game);
        std::ofstream(game / "index.html") << page;
        return bundleTool({"keygen", "--out", path("keys").string()}) &&
            bundleTool({"pack", game.string(), "--version", version, "--key", path("keys/private.pem").string(),
                        "--publish", publish()});
    }

    // Points the app package at the server, switching a found bundle in at once.
    bool configureFor(const KeelsonUpdateServerProcess& server)
    {
        return bundleTool({"app-config", package.resources().string(), "--server", server.baseUrl(), "--public-key",
                           path("keys/public.pem").string(), "--direct-update", "always"});
    }

    // Not --non-unique: the lifecycle actions reach the app by this bus name, one per test process.
    const std::string applicationId = "com.tidewell.test.e2e.liveupdate.p" + std::to_string(getpid());
    testing_support::TemporaryDirectory work;
    testing_support::TemporaryDirectory data;
    testing_support::InstancePackage package;
};

TEST_F(LiveUpdateEndToEnd, PublishedBundleIsInstalledItsPageManagesItsChannelAndTheServerRecordsIt)
{
    // The studio's side: keys, version 1.1.0 signed and published, held back at first
    // (the production channel offers the builtin version) so the builtin page is seen.
    ASSERT_TRUE(publishGame("1.1.0", updatedPage));
    ASSERT_TRUE(bundleTool({"channel", publish(), "production", "--version", "builtin", "--public", "--self-assign"}));

    KeelsonUpdateServerProcess server({"--publish", publish(), "--app-id", appId});
    ASSERT_TRUE(configureFor(server));

    auto app = std::make_unique<AppRun>(APP_EXECUTABLE, package.resources().parent_path(), data.path(), applicationId);
    ASSERT_TRUE(app->waitForLine({shownLine("builtin")})) << app->output();
    auto firstCheck = app->waitForLine({"Latest version is builtin"});
    ASSERT_TRUE(firstCheck) << app->output() << server.output();

    // 1.1.0 released on production and on a beta channel devices may join; the app
    // finds it when it comes back to the foreground and installs it at once.
    ASSERT_TRUE(bundleTool({"channel", publish(), "production", "--version", "latest", "--public", "--self-assign"}));
    ASSERT_TRUE(bundleTool({"channel", publish(), "beta", "--version", "1.1.0", "--public", "--self-assign"}));
    ASSERT_TRUE(server.waitForPublication(publish())) << server.output();
    for (const char* move : {"background", "foreground"})
        ASSERT_TRUE(testing_support::runGApplication({"action", applicationId, move})) << move;

    auto installed =
        app->waitForLine({"endBackGroundTaskWithNotif update installed", "latestVersionName: 1.1.0"}, *firstCheck);
    ASSERT_TRUE(installed) << app->output() << server.output();
    EXPECT_TRUE(app->waitForLine({shownLine("1.1.0")}, *firstCheck)) << app->output();
    ASSERT_TRUE(app->waitForLine({"channel call getChannelAfterUnset: "}, *installed)) << app->output();
    const std::string output = app->output();
    EXPECT_EQ(output.find("channel call failed"), std::string::npos) << output;

    const auto deviceIdResult = printedResult(output, "getDeviceId");
    ASSERT_TRUE(deviceIdResult && deviceIdResult->dictionary()) << output;
    const PropertyValue* deviceIdValue = &deviceIdResult->dictionary()->at("deviceId");
    ASSERT_TRUE(deviceIdValue->string()) << output;
    const std::string deviceId = *deviceIdValue->string();
    EXPECT_FALSE(deviceId.empty());

    const PropertyDictionary accepted{{"status", "ok"}, {"error", ""}, {"message", ""}};
    EXPECT_EQ(printedResult(output, "setChannel"), PropertyValue(accepted)) << output;
    EXPECT_EQ(printedResult(output, "getChannel"),
              PropertyValue(PropertyDictionary{
                  {"channel", "beta"}, {"status", "self"}, {"allowSet", true}, {"error", ""}, {"message", ""}}))
        << "the device's own choice is on the server until it is unset";
    const auto channel = [](const std::string& id) {
        return PropertyValue(PropertyDictionary{{"id", id}, {"name", id}, {"public", true}, {"allow_self_set", true}});
    };
    EXPECT_EQ(printedResult(output, "listChannels"),
              PropertyValue(PropertyDictionary{{"channels", PropertyArray{channel("production"), channel("beta")}},
                                               {"error", ""}}))
        << output;
    EXPECT_EQ(printedResult(output, "unsetChannel"), PropertyValue(accepted)) << output;
    EXPECT_EQ(
        printedResult(output, "getChannelAfterUnset"),
        PropertyValue(PropertyDictionary{
            {"channel", "production"}, {"status", "default"}, {"allowSet", true}, {"error", ""}, {"message", ""}}))
        << "without its own choice the device is on the default channel";

    // Statistics go out one by one behind the download's progress reports; the last
    // one answered means every one before it is stored.
    EXPECT_TRUE(app->waitForLine({"Stats sent for set, version 1.1.0"}, *firstCheck)) << app->output();
    EXPECT_EQ(app->terminate(), 0) << app->output();
    app.reset();
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.output();

    // What the device reported, as the server stored it.
    const SqliteRows reported = rows("SELECT action, version_name, device_id, app_id FROM stats ORDER BY id");
    const auto reportedRow = [&](const std::string& action) {
        for (const auto& row : reported)
            if (row[0] == action && row[1] == "1.1.0")
                return std::optional(row);
        return std::optional<std::vector<std::string>>();
    };
    for (const char* action : {"download_zip_start", "download_zip_complete", "set"}) {
        const auto row = reportedRow(action);
        ASSERT_TRUE(row) << action << " of 1.1.0 is not among " << testing::PrintToString(reported);
        EXPECT_EQ((*row)[2], deviceId) << action;
        EXPECT_EQ((*row)[3], appId) << action;
    }
    EXPECT_EQ(rows("SELECT device_id, channel FROM channel_devices"), SqliteRows{}) << "unset removes the device's row";
}

// The builtin bundle is version 1.0.0 (the package's CFBundleShortVersionString).
TEST_F(LiveUpdateEndToEnd, AMajorUpgradeOnAChannelWithoutAutomaticOnesIsAnnouncedAndNothingIsInstalled)
{
    package.write("public/index.html", majorWatchingPage);
    ASSERT_TRUE(publishGame("2.0.0", "<!doctype html><title>2.0.0</title><body>2.0.0"));
    ASSERT_TRUE(bundleTool(
        {"channel", publish(), "production", "--version", "latest", "--public", "--self-assign", "--no-auto-major"}));
    KeelsonUpdateServerProcess server({"--publish", publish(), "--app-id", appId});
    ASSERT_TRUE(configureFor(server));
    const std::string refusal = "Major upgrade to 2.0.0 is available; it is not installed automatically";
    const fs::path bundleRoot = data.path() / "Library" / tidewell::TidewellUpdater::bundleDirectory;
    const auto bundleFolders = [&] {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(bundleRoot, error))
            names.push_back(entry.path().filename().string());
        return names;
    };

    // The check at launch may answer before the page listens; the one on the next
    // return to the foreground comes after.
    auto app = std::make_unique<AppRun>(APP_EXECUTABLE, package.resources().parent_path(), data.path(), applicationId);
    ASSERT_TRUE(app->waitForLine({"[log] - page listens"})) << app->output();
    ASSERT_TRUE(app->waitForLine({"endBackGroundTaskWithNotif " + refusal, "current: builtin"}))
        << app->output() << server.output();
    const std::size_t triggered = app->output().size();
    for (const char* move : {"background", "foreground"})
        ASSERT_TRUE(testing_support::runGApplication({"action", applicationId, move})) << move;

    // Both news events, then the refusal, each with the answer's version.
    auto breaking = app->waitForLine({R"([log] - updater event breakingAvailable: {"version":"2.0.0"})"}, triggered);
    ASSERT_TRUE(breaking) << app->output();
    auto major = app->waitForLine({R"([log] - updater event majorAvailable: {"version":"2.0.0"})"}, *breaking);
    ASSERT_TRUE(major) << app->output();
    auto refused = app->waitForLine({R"([log] - updater event backendRefused: {"version":"2.0.0"})"}, *major);
    ASSERT_TRUE(refused) << app->output();
    EXPECT_TRUE(app->waitForLine({"[log] - current bundle after the refusal: builtin"}, *refused)) << app->output();
    EXPECT_TRUE(app->waitForLine(
        {"endBackGroundTaskWithNotif " + refusal, "current: builtin", "latestVersionName: 2.0.0"}, triggered))
        << app->output();
    EXPECT_TRUE(app->waitForLine({"Stats sent for backend_refusal, version builtin"}, triggered)) << app->output();
    EXPECT_EQ(app->output().find("page failed"), std::string::npos) << app->output();
    EXPECT_EQ(app->terminate(), 0) << app->output();
    app.reset();
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.output();

    EXPECT_EQ(server.output().find("GET /bundles/"), std::string::npos) << server.output();
    EXPECT_EQ(bundleFolders(), std::vector<std::string>{}) << "the builtin bundle stays the only one";
    EXPECT_THAT(rows("SELECT action, version_name FROM stats"),
                testing::Contains(std::vector<std::string>{"backend_refusal", "builtin"}));
}

} // namespace
