// The updater's automatic cycle in the real App on WebKitGTK, across three launches
// over one data container: a bundle found on a loopback update server is installed
// at once and kept once its page says it started; a later bundle whose page stays
// silent is rolled back after the ready time-out; with direct updates off, a bundle
// found at launch waits for the app's next trip to the background.

#include "Platform/Threads/Dispatch.h"
#include "tests/support/AppRun.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/ArchiveServer.h"
#include "tests/support/LoopbackUpdateServer.h"
#include "tests/support/ManifestServer.h"
#include "tests/support/Patience.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::MainLoop;
using testing_support::AppRun;
using testing_support::LoopbackUpdateServer;

namespace {

using testing_support::patience;
// Short, so the roll-back comes soon; long enough for a reloaded page to call in while a
// full parallel test run loads the machine.
constexpr int appReadyTimeoutMs = 5000;

// What a page prints through the console plugin when it shows.
std::string shownLine(const std::string& bundle) { return "[log] - page of bundle " + bundle + " shows"; }

// A page that says which bundle it belongs to and, when it is a healthy one, tells
// the updater it started.
std::string pageOf(const std::string& bundle, bool callsNotifyAppReady)
{
    std::string script = "console.log('page of bundle " + bundle + " shows');";
    if (callsNotifyAppReady)
        script += "window.Keelson.Plugins.KeelsonUpdater.notifyAppReady({})"
                  ".then(() => console.log('bundle " +
            bundle + " is ready'));";
    return "<!doctype html><title>" + bundle + "</title><body>" + bundle + "<script>" + script + "</script>";
}

class AutoUpdateCycle : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            testing_support::prepareForAppRun(package, NATIVE_BRIDGE_SCRIPT, "com.tidewell.test.autoupdate"));
        package.write("public/index.html", pageOf("builtin", false));
        archives.start();
    }

    // The updater's settings of the next launch, with direct updates in this mode.
    void configureDirectUpdate(const std::string& mode)
    {
        package.writeConfig(R"({"appId": "com.tidewell.test.autoupdate", "webDir": "public",
            "loggingBehavior": "production", "packageClassList": ["KeelsonUpdaterPlugin"],
            "plugins": {"KeelsonUpdater": {"autoUpdate": true, "directUpdate": ")" +
                            mode + R"(",
                "updateUrl": ")" +
                            updates.updateUrl() + R"(", "statsUrl": ")" + updates.statsUrl() + R"(",
                "appReadyTimeout": )" +
                            std::to_string(appReadyTimeoutMs) + R"(, "disableJSLogging": true}}})");
    }

    // The server offers this version as a real zip whose page is pageOf(version, ...).
    void offer(const std::string& version, bool callsNotifyAppReady, bool heldBack = false)
    {
        const std::string archive = testing_support::zipBytes(scratch.path() / "bundle.zip",
                                                              {{"index.html", pageOf(version, callsNotifyAppReady)}});
        const std::string path = "/bundles/" + version + ".zip";
        archives.serve(path, {archive});
        auto answer = testing_support::UpdateServerAnswer::json(R"({"version": ")" + version + R"(", "url": ")" +
                                                                archives.url(path) + R"(", "checksum": ")" +
                                                                testing_support::sha256Hex(archive) + R"("})");
        answer.holdUntilReleased = heldBack;
        updates.answer(LoopbackUpdateServer::Endpoint::updates, answer);
    }

    std::unique_ptr<AppRun> launch()
    {
        return std::make_unique<AppRun>(APP_EXECUTABLE, package.resources().parent_path(), data.path(), applicationId);
    }

    bool archiveWasFetched(const std::string& version) const
    {
        for (const auto& request : archives.requests())
            if (request.path == "/bundles/" + version + ".zip")
                return true;
        return false;
    }

    bool statisticArrived(const std::string& action, const std::string& versionName) const
    {
        for (const auto& request : updates.requests(LoopbackUpdateServer::Endpoint::stats))
            if (request.text("action") == action && request.text("version_name") == versionName)
                return true;
        return false;
    }

    // Not --non-unique: the lifecycle actions reach the app by this bus name, one per test process.
    const std::string applicationId = "com.tidewell.test.e2e.autoupdate.p" + std::to_string(getpid());
    testing_support::InstancePackage package;
    testing_support::TemporaryDirectory data;
    testing_support::TemporaryDirectory scratch;
    LoopbackUpdateServer updates;
    testing_support::ArchiveServer archives;
};

// One test, three launches in order: each launch starts from the bundle store the one
// before left in the shared data container (2.0.0 kept by the first is what the second
// rolls back to and what the third starts on).
TEST_F(AutoUpdateCycle, InstallsAtOnceRollsBackASilentBundleAndInstallsAQueuedOneAtBackground)
{
    // 1. Direct updates "always": the builtin page, then 2.0.0 installed at once and kept.
    configureDirectUpdate("always");
    offer("2.0.0", true, /*heldBack=*/true);
    {
        auto app = launch();
        // The answer waits until the builtin page has shown, so the switch is seen from it.
        auto builtinShown = app->waitForLine({shownLine("builtin")});
        ASSERT_TRUE(builtinShown) << app->output();
        updates.releaseHeld();
        auto installed = app->waitForLine({"endBackGroundTaskWithNotif update installed", "latestVersionName: 2.0.0"});
        ASSERT_TRUE(installed) << app->output();
        EXPECT_TRUE(app->waitForLine({shownLine("2.0.0")}, *builtinShown)) << app->output();
        EXPECT_TRUE(app->waitForLine({"[log] - bundle 2.0.0 is ready"})) << app->output();
        EXPECT_TRUE(app->waitForLine(
            {"notifyAppReady was called. This is fine: ", R"("version": "2.0.0")", R"("status": "success")"},
            *installed))
            << app->output();
        EXPECT_TRUE(archiveWasFetched("2.0.0"));
        EXPECT_EQ(app->output().find("roll back"), std::string::npos) << app->output();
        EXPECT_EQ(app->terminate(), 0) << app->output();
    }

    // 2. A 3.0.0 whose page never calls notifyAppReady: installed, then rolled back to 2.0.0.
    offer("3.0.0", false);
    const std::size_t checksBefore = updates.count(LoopbackUpdateServer::Endpoint::updates);
    {
        auto app = launch();
        auto silentShown = app->waitForLine({shownLine("3.0.0")});
        ASSERT_TRUE(silentShown) << app->output();
        auto rolledBack = app->waitForLine(
            {"notifyAppReady was not called, roll back current bundle: ", R"("version": "3.0.0")"}, *silentShown);
        ASSERT_TRUE(rolledBack) << app->output();
        EXPECT_TRUE(app->waitForLine({shownLine("2.0.0")}, *rolledBack)) << app->output();
        EXPECT_TRUE(
            app->waitForLine({"notifyAppReady was called. This is fine: ", R"("version": "2.0.0")"}, *rolledBack))
            << app->output();
        EXPECT_TRUE(MainLoop::runUntil([&] { return statisticArrived("update_fail", "3.0.0"); }, patience))
            << "the statistics endpoint hears of the failed update";
        const auto checks = updates.requests(LoopbackUpdateServer::Endpoint::updates);
        ASSERT_GT(checks.size(), checksBefore);
        EXPECT_EQ(checks[checksBefore].text("version_name"), "2.0.0")
            << "the second launch starts on the bundle the first one kept";
        EXPECT_EQ(app->terminate(), 0) << app->output();
    }

    // 3. Direct updates "false": 4.0.0 is queued at launch and installed at the next background.
    configureDirectUpdate("false");
    offer("4.0.0", true);
    {
        auto app = launch();
        auto queued = app->waitForLine({"endBackGroundTaskWithNotif update downloaded, will install next background",
                                        "current: 2.0.0", "latestVersionName: 4.0.0"});
        ASSERT_TRUE(queued) << app->output();
        EXPECT_TRUE(app->waitForLine({shownLine("2.0.0")})) << app->output();
        EXPECT_EQ(app->output().find(shownLine("4.0.0")), std::string::npos) << "installed before the background";

        const std::size_t beforeBackground = app->output().size();
        ASSERT_TRUE(testing_support::runGApplication({"action", applicationId, "background"})) << app->output();
        auto updated = app->waitForLine({"Updated to bundle: ", R"("version": "4.0.0")"}, beforeBackground);
        ASSERT_TRUE(updated) << app->output();
        EXPECT_TRUE(app->waitForLine({shownLine("4.0.0")}, beforeBackground)) << app->output();
        EXPECT_TRUE(app->waitForLine({"notifyAppReady was called. This is fine: ", R"("version": "4.0.0")"}, *updated))
            << app->output();
        EXPECT_EQ(app->terminate(), 0) << app->output();
    }
}

} // namespace
