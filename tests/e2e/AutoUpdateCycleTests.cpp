// The updater's automatic cycle in the real App on WebKitGTK, across three launches
// over one data container: a bundle found on a loopback update server is installed
// at once and kept once its page says it started; a later bundle whose page stays
// silent is rolled back after the ready time-out; with direct updates off, a bundle
// found at launch waits for the app's next trip to the background.

#include "Keelson/UTF8File.h"
#include "Platform/Dispatch.h"
#include "tests/support/ArchiveServer.h"
#include "tests/support/LoopbackUpdateServer.h"
#include "tests/support/ManifestServer.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"
#include "tests/unit/InstancePackage.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;
using platform::MainLoop;
using testing_support::LoopbackUpdateServer;

namespace {

constexpr auto patience = 30s;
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
                  ".then(() => console.log('bundle " + bundle + " is ready'));";
    return "<!doctype html><title>" + bundle + "</title><body>" + bundle + "<script>" + script + "</script>";
}

// The end of the first whole line at or after `from` that holds every part.
std::optional<std::size_t> lineHolding(const std::string& text, const std::vector<std::string>& parts,
                                       std::size_t from)
{
    for (std::size_t start = from; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return std::nullopt; // a line still being written
        const std::string_view line(text.data() + start, end - start);
        bool holdsAll = true;
        for (const std::string& part : parts)
            holdsAll = holdsAll && line.find(part) != std::string_view::npos;
        if (holdsAll)
            return end + 1;
        start = end + 1;
    }
    return std::nullopt;
}

// Runs `gapplication <arguments...>` to its end; true when it succeeded.
bool runGApplication(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv{"gapplication"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* tool = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    if (!tool) {
        ADD_FAILURE() << "cannot run gapplication: " << error->message;
        g_error_free(error);
        return false;
    }
    auto done = std::make_shared<std::optional<bool>>();
    g_subprocess_wait_check_async(
        tool, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::optional<bool>>> done(
                static_cast<std::shared_ptr<std::optional<bool>>*>(data));
            **done = g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, nullptr);
        },
        new std::shared_ptr<std::optional<bool>>(done));
    const bool ended = MainLoop::runUntil([&] { return done->has_value(); }, patience);
    if (!ended)
        g_subprocess_force_exit(tool);
    g_object_unref(tool);
    return ended && **done;
}

// One run of the App executable, its standard output and error read line by line on
// the main loop as they come. The process is killed when the run goes before it ends.
class AppRun {
public:
    AppRun(const std::filesystem::path& package, const std::filesystem::path& data, const std::string& applicationId)
    {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
        // The keychain stays in the data container whatever the session bus offers.
        g_subprocess_launcher_setenv(launcher, "KEELSON_KEYCHAIN", "file", TRUE);
        const std::string idOption = "--application-id=" + applicationId;
        const char* argv[] = {APP_EXECUTABLE, "--package", package.c_str(), "--data-dir", data.c_str(),
                              idOption.c_str(), nullptr};
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, argv, &error);
        g_object_unref(launcher);
        if (!process_) {
            ADD_FAILURE() << "cannot start App: " << error->message;
            g_error_free(error);
            return;
        }
        state_->lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        readNextLine(std::make_unique<std::shared_ptr<State>>(state_));
        g_subprocess_wait_async(
            process_, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
                g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
                (*state)->exitStatus = g_subprocess_get_if_exited(G_SUBPROCESS(source))
                                           ? g_subprocess_get_exit_status(G_SUBPROCESS(source))
                                           : -1;
            },
            new std::shared_ptr<State>(state_));
    }

    ~AppRun()
    {
        if (process_ && !state_->exitStatus) {
            g_subprocess_force_exit(process_);
            MainLoop::runUntil([&] { return state_->exitStatus.has_value(); }, patience);
        }
        g_clear_object(&process_);
    }

    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;

    const std::string& output() const { return state_->text; }

    // Waits for a line that holds every part, printed at or after `from` (an offset
    // in output()); answers the offset just past it.
    std::optional<std::size_t> waitForLine(const std::vector<std::string>& parts, std::size_t from = 0)
    {
        std::optional<std::size_t> found;
        MainLoop::runUntil(
            [&] { return (found = lineHolding(state_->text, parts, from)) || state_->exitStatus.has_value(); },
            patience);
        // After an exit, its last lines can still be on their way.
        if (!found && state_->exitStatus && MainLoop::runUntil([&] { return state_->ended; }, patience))
            found = lineHolding(state_->text, parts, from);
        return found;
    }

    // Ends the app as the desktop does; answers its exit status (-1 when it did not exit).
    int terminate()
    {
        if (!process_)
            return -1;
        g_subprocess_send_signal(process_, SIGTERM);
        MainLoop::runUntil([&] { return state_->exitStatus.has_value(); }, patience);
        return state_->exitStatus.value_or(-1);
    }

private:
    // What the read callbacks still touch after this object has gone.
    struct State {
        GDataInputStream* lines = nullptr;
        std::string text;
        bool ended = false;
        std::optional<int> exitStatus;
        ~State() { g_clear_object(&lines); }
    };

    static void readNextLine(std::unique_ptr<std::shared_ptr<State>> state)
    {
        GDataInputStream* lines = (*state)->lines;
        g_data_input_stream_read_line_async(
            lines, G_PRIORITY_DEFAULT, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
                gsize length = 0;
                char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length,
                                                                  nullptr);
                if (!line) {
                    (*state)->ended = true;
                    return;
                }
                (*state)->text.append(line, length).append("\n");
                g_free(line);
                readNextLine(std::move(state));
            },
            state.release());
    }

    GSubprocess* process_ = nullptr;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class AutoUpdateCycle : public testing::Test {
protected:
    void SetUp() override
    {
        auto bridgeScript = keelson::readUTF8File(NATIVE_BRIDGE_SCRIPT);
        ASSERT_TRUE(bridgeScript) << NATIVE_BRIDGE_SCRIPT;
        package.write("native-bridge.js", *bridgeScript);
        package.writeInfoPlist(R"({"CFBundleIdentifier": "com.tidewell.test.autoupdate", "CFBundleVersion": "1",
                                   "CFBundleShortVersionString": "1.0.0",
                                   "AppRootViewControllerClass": "AppBridgeViewController"})");
        package.write("public/index.html", pageOf("builtin", false));
        archives.start();
    }

    // The updater's settings of the next launch, with direct updates in this mode.
    void configureDirectUpdate(const std::string& mode)
    {
        package.writeConfig(R"({"appId": "com.tidewell.test.autoupdate", "webDir": "public",
            "loggingBehavior": "production", "packageClassList": ["KeelsonUpdaterPlugin"],
            "plugins": {"KeelsonUpdater": {"autoUpdate": true, "directUpdate": ")" + mode + R"(",
                "updateUrl": ")" + updates.updateUrl() + R"(", "statsUrl": ")" + updates.statsUrl() + R"(",
                "appReadyTimeout": )" + std::to_string(appReadyTimeoutMs) + R"(, "disableJSLogging": true}}})");
    }

    // The server offers this version as a real zip whose page is pageOf(version, ...).
    void offer(const std::string& version, bool callsNotifyAppReady, bool heldBack = false)
    {
        const std::string archive = testing_support::zipBytes(
            scratch.path() / "bundle.zip", {{"index.html", pageOf(version, callsNotifyAppReady)}});
        const std::string path = "/bundles/" + version + ".zip";
        archives.serve(path, {archive});
        auto answer = testing_support::UpdateServerAnswer::json(R"({"version": ")" + version + R"(", "url": ")"
                                                                + archives.url(path) + R"(", "checksum": ")"
                                                                + testing_support::sha256Hex(archive) + R"("})");
        answer.holdUntilReleased = heldBack;
        updates.answer(LoopbackUpdateServer::Endpoint::updates, answer);
    }

    std::unique_ptr<AppRun> launch()
    {
        return std::make_unique<AppRun>(package.resources().parent_path(), data.path(), applicationId);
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
        EXPECT_TRUE(app->waitForLine({"notifyAppReady was called. This is fine: ", R"("version": "2.0.0")",
                                      R"("status": "success")"},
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
        EXPECT_TRUE(app->waitForLine({"notifyAppReady was called. This is fine: ", R"("version": "2.0.0")"},
                                     *rolledBack))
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
        ASSERT_TRUE(runGApplication({"action", applicationId, "background"})) << app->output();
        auto updated = app->waitForLine({"Updated to bundle: ", R"("version": "4.0.0")"}, beforeBackground);
        ASSERT_TRUE(updated) << app->output();
        EXPECT_TRUE(app->waitForLine({shownLine("4.0.0")}, beforeBackground)) << app->output();
        EXPECT_TRUE(app->waitForLine({"notifyAppReady was called. This is fine: ", R"("version": "4.0.0")"},
                                     *updated))
            << app->output();
        EXPECT_EQ(app->terminate(), 0) << app->output();
    }
}

} // namespace
