// The updater's automatic cycle against a loopback update server and a real
// archive server: the run at load and at each return to the foreground, every
// outcome with the status the page is told, the direct-update modes, installing
// the queued bundle at background, the native-build reset, the periodic check,
// the background task and the splash-screen cover.

#include "Platform/App/ActivityIndicatorOverlay.h"
#include "Platform/App/Application.h"
#include "Platform/Threads/RepeatingTimer.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Switching/SplashscreenCover.h"
#include "tests/support/ArchiveServer.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/FakeNetworkMonitor.h"
#include "tests/support/LoopbackUpdateServer.h"
#include "tests/support/RecordingSplashScreen.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdateServerKey.h"
#include "tests/support/UpdaterPluginPage.h"

#include <gtest/gtest.h>

#include <future>

using namespace testing_support;
using Endpoint = LoopbackUpdateServer::Endpoint;
namespace fs = std::filesystem;

namespace {

// The two builds differ in CFBundleVersion alone, "1" against "2", while the short version stays
// "1.0.0". A reset seen after relaunching with the second one can therefore come from the build
// number and from nothing else in these property lists.
const std::string buildOne = R"({"CFBundleIdentifier": "com.example.game", "CFBundleVersion": "1",
                                 "CFBundleShortVersionString": "1.0.0"})";
const std::string buildTwo = R"({"CFBundleIdentifier": "com.example.game", "CFBundleVersion": "2",
                                 "CFBundleShortVersionString": "1.0.0"})";

// Shared ground of the tests: one good archive with its checksum, the server that offers updates
// and the server that hands out archives. Each test builds its own page as a local, so the page is
// destroyed before these servers and can still reach them while it shuts down. Most tests choose
// the update answer, cause a run, wait for it and then read the log, the events or the bundle
// store.
class UpdateCycleTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The network monitor is replaced before a test can build its page, because building the
        // page already starts the run at load.
        FakeNetworkMonitor::install(true);
        // The bytes returned here are kept for the server and also written to disk. The checksum
        // is then computed from that file by the updater's own cipher code, so the announced value
        // and the one computed after a download come from the same algorithm over the same bytes.
        archive = zipBytes(scratch.path() / "game.zip", {{"game/index.html", "<html>new game</html>"}});
        writeFileText(scratch.path() / "game.zip", archive);
        tidewell::Logger logger("test");
        checksum = tidewell::CryptoCipher::calcChecksum(scratch.path() / "game.zip", logger);
        archives.serve("/game.zip", {archive});
        // A path that answers 404 gives the outcome table a download that fails on the server's
        // side, with no damage to the good archive. Tests add further paths, or replace one, after
        // the server has started.
        archives.serve("/missing.zip", {"gone", 404});
        archives.start();
    }
    void TearDown() override
    {
        // Leave the process-wide application as it started: active.
        platform::Application::shared().becomeActive();
    }

    // Builds the plugin's configuration as JSON text with the loopback addresses in place. The
    // extra text is pasted in just before the closing brace, so it has to begin with a comma, as
    // in `, "directUpdate": "always"`. With the default empty text the object closes right after
    // channelUrl.
    std::string section(const std::string& extra = "") const
    {
        return R"({"autoUpdate": true, "updateUrl": ")" + updates.updateUrl() + R"(", "statsUrl": ")" +
            updates.statsUrl() + R"(", "channelUrl": ")" + updates.channelUrl() + "\"" + extra + "}";
    }
    // The server announces the archive as this version, with its checksum.
    void announce(const std::string& version, const std::string& archivePath = "/game.zip")
    {
        // Replaces the answer for later update requests, so calling it again with a new version is
        // how a test publishes the next release. The checksum sent is that of game.zip whatever
        // path is given. An archive with other content needs its own answer, as the test of the
        // archive without a page builds for itself.
        updates.answer(Endpoint::updates,
                       UpdateServerAnswer::json(R"({"version": ")" + version + R"(", "url": ")" +
                                                archives.url(archivePath) + R"(", "checksum": ")" + checksum + "\"}"));
    }

    // Background then foreground, as the user leaving and coming back: the
    // background handling, then one automatic run, waited for.
    static void leaveAndReturn(UpdaterPluginPage& page)
    {
        // The order matters: a bundle queued earlier is installed while the application enters the
        // background, and the new check starts on the way back. With 1.0.1 queued and 1.0.2
        // announced, the first call deals with 1.0.1 and the second looks for 1.0.2.
        platform::Application::shared().enterBackground();
        platform::Application::shared().enterForeground();
        // A failed assertion in a helper leaves the helper, not the test that called it, so the
        // caller's own checks still run afterwards. The assertion also obliges this function to
        // return void.
        ASSERT_TRUE(page.waitForUpdateRuns());
    }
    // The count covers the page's whole record, not the events since the last call. A test
    // therefore waits for 1 to be past the run at load and for 2 to be past the run it caused
    // itself. It needs a page that listens to "appReady", and gives up with false after ten
    // seconds.
    static bool waitForAppReadies(const UpdaterPluginPage& page, std::size_t count)
    {
        return platform::MainLoop::runUntil([&] { return appReadies(page).size() >= count; }, std::chrono::seconds(10));
    }
    static std::vector<keelson::JSObject> appReadies(const UpdaterPluginPage& page)
    {
        // The data is collected in the order of arrival, so back() on a result that isn't empty is
        // the latest "appReady", the one whose status a test compares.
        std::vector<keelson::JSObject> found;
        for (const auto& [name, data] : page.events())
            if (name == "appReady")
                found.push_back(data);
        return found;
    }
    // Event names from the index on, each run of repeated "download" events as one.
    static std::vector<std::string> namesFrom(const UpdaterPluginPage& page, std::size_t from)
    {
        std::vector<std::string> names = page.eventNames();
        // The index is clamped to the list's size, so one past the end gives an empty result
        // instead of an invalid iterator.
        names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(from, names.size())));
        // Only neighbours are merged: download, download, downloadComplete becomes download,
        // downloadComplete, which frees the expected lists from the number of progress events. The
        // merge looks at the name alone, so two "appReady" events in a row would also appear as
        // one.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }
    // The update endpoint answers the body once the test sets the returned promise.
    std::promise<void> answerWhenOpened(const std::string& body)
    {
        // The handler holds a shared future, so it can be copied and one promise releases every
        // request that waits on it. Should a test leave early without setting the promise, its
        // destruction also makes the future ready and wait() returns, so a held request doesn't
        // block the server for good. Tests declare the promise after the page for this reason to
        // hold: it is then destroyed first.
        std::promise<void> gate;
        updates.respond(Endpoint::updates, [opened = gate.get_future().share(), body](const RecordedRequest&) {
            opened.wait();
            return UpdateServerAnswer::json(body);
        });
        return gate;
    }
    static std::string currentId(const UpdaterPluginPage& page) { return page.core().getCurrentBundle().getId(); }
    static std::string currentVersion(const UpdaterPluginPage& page)
    {
        return page.core().getCurrentBundle().getVersionName();
    }
    // Log lines are awaited rather than read once, since a line may be written after the call that
    // causes it has returned. Callers pass a part of the line, such as " Failed!", where the rest
    // holds an id or a version.
    bool loggedSoon(const UpdaterPluginPage& page, const std::string& line) const
    {
        return platform::MainLoop::runUntil([&] { return page.logged(line); }, std::chrono::seconds(10));
    }

    TemporaryDirectory scratch;
    LoopbackUpdateServer updates;
    // Kept apart from the update server so that a test can count archive requests alone. An
    // unchanged count across a run shows that nothing was downloaded.
    ArchiveServer archives;
    // The raw bytes stay at hand so a test can serve the same archive from another path and still
    // match the checksum below.
    std::string archive;
    std::string checksum;
};

// ---- every outcome of one run, with the status "appReady" carries

struct Outcome {
    // Labels the failure output of a row, since all rows run in one loop.
    const char* name;
    // Two more placeholders are filled in before the answer is sent: "<missing>" becomes the
    // address that answers 404, and "<checksum>" the real checksum of the archive. The addresses
    // and the checksum aren't known until the fixture is set up, which is why the table holds
    // marks instead.
    std::string answer; // the update endpoint's body; "<archive>" is the archive's URL
    int httpStatus;
    const char* directUpdate;
    // Compared in two places: with the status in the page's last "appReady" and with the text that
    // follows "endBackGroundTaskWithNotif" in the log.
    std::string status;
    std::vector<std::string> events; // after the run starts, repeated "download" as one
};

TEST_F(UpdateCycleTest, EveryOutcomeOfARunEndsWithNoNeedUpdateThenAppReadyWithItsStatus)
{
    // Each row fixes which events come before the closing pair. A bad address fails with no
    // "download" at all, a 404 fails after "download", and a wrong checksum fails after
    // "downloadComplete", because the file has to arrive before it can be checked. The rows with
    // an API message show that version 2.0.0 alone doesn't raise the breaking and major events:
    // they come with the "breaking" flag. A queued update reports "updateAvailable", a direct one
    // "appReloaded".
    const std::vector<Outcome> outcomes{
        {"server failure",
         "{}",
         500,
         "false",
         "Network error: response_error",
         {"downloadFailed", "noNeedUpdate", "appReady"}},
        {"backend refusal",
         R"({"error": "no_new_version_available", "version": "1.0.1"})",
         200,
         "false",
         "no_new_version_available",
         {"backendRefused", "noNeedUpdate", "appReady"}},
        {"API message with a breaking version",
         R"({"message": "Update blocked", "version": "2.0.0", "breaking": true})",
         200,
         "false",
         "Update blocked",
         {"breakingAvailable", "majorAvailable", "backendRefused", "noNeedUpdate", "appReady"}},
        {"API message without flags",
         R"({"message": "Update blocked", "version": "2.0.0"})",
         200,
         "false",
         "Update blocked",
         {"backendRefused", "noNeedUpdate", "appReady"}},
        {"builtin, queued",
         R"({"version": "builtin"})",
         200,
         "false",
         "Next update will be to builtin version",
         {"noNeedUpdate", "appReady"}},
        {"builtin, direct",
         R"({"version": "builtin"})",
         200,
         "always",
         "Updated to builtin version",
         {"appReloaded", "noNeedUpdate", "appReady"}},
        {"bad url",
         R"({"version": "1.0.1", "url": "no url here"})",
         200,
         "false",
         "Error no url or wrong format",
         {"downloadFailed", "noNeedUpdate", "appReady"}},
        {"checksum mismatch",
         R"({"version": "1.0.1", "url": "<archive>", "checksum": "0badc0de"})",
         200,
         "false",
         "Error checksum",
         {"download", "downloadComplete", "downloadFailed", "noNeedUpdate", "appReady"}},
        {"download failure",
         R"({"version": "1.0.1", "url": "<missing>", "checksum": "0badc0de"})",
         200,
         "false",
         "Error downloading file",
         {"download", "downloadFailed", "noNeedUpdate", "appReady"}},
        {"queued",
         R"({"version": "1.0.1", "url": "<archive>", "checksum": "<checksum>"})",
         200,
         "false",
         "update downloaded, will install next background",
         {"download", "downloadComplete", "updateAvailable", "noNeedUpdate", "appReady"}},
        {"direct",
         R"({"version": "1.0.1", "url": "<archive>", "checksum": "<checksum>"})",
         200,
         "always",
         "update installed",
         {"download", "downloadComplete", "appReloaded", "noNeedUpdate", "appReady"}},
    };
    for (const Outcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.name);
        // Set before the page is built, as building it starts a run. A row's answer left over from
        // the previous pass would otherwise be taken by that run.
        updates.answer(Endpoint::updates, UpdateServerAnswer::json("{}")); // load's run finds nothing
        // The page never says it is ready: each "appReady" goes out once the short wait is over.
        UpdaterPluginPage page(
            section(R"(, "appReadyTimeout": 100, "directUpdate": ")" + std::string(outcome.directUpdate) + "\""));
        page.listen({"download", "downloadComplete", "downloadFailed", "backendRefused", "breakingAvailable",
                     "majorAvailable", "updateAvailable", "appReloaded", "noNeedUpdate", "appReady"});
        ASSERT_TRUE(waitForAppReadies(page, 1)); // the one of load's run
        // Marks where the record stands once the run at load has reported. What follows this index
        // belongs to the run under test, so the first "appReady" doesn't enter the comparison.
        const std::size_t before = page.eventNames().size();
        std::string body = outcome.answer;
        // Each mark is replaced at its first occurrence, which is enough because no row uses one
        // twice. A body without marks passes through unchanged, and so does "{}".
        for (const auto& [placeholder, text] :
             {std::pair<std::string, std::string>{"<archive>", archives.url("/game.zip")},
              {"<missing>", archives.url("/missing.zip")},
              {"<checksum>", checksum}})
            if (auto at = body.find(placeholder); at != std::string::npos)
                body.replace(at, placeholder.size(), text);
        // The row's answer goes in after load's run has ended, so it is the run caused below that
        // receives it.
        updates.answer(Endpoint::updates, UpdateServerAnswer::json(body, outcome.httpStatus));

        leaveAndReturn(page);
        // The end of the run isn't the end of the wait: the page stays silent, so the second
        // "appReady" may go out later, when the configured timeout has passed.
        ASSERT_TRUE(waitForAppReadies(page, 2));
        // Up to this run's "appReady": a direct install's watchdog rolls back later.
        std::vector<std::string> names = namesFrom(page, before);
        // The element after the found "appReady" is the start of the cut, so find() must not
        // return end(). The wait for a second "appReady" above guarantees that, as the first one
        // lies before the index. In the direct row this keeps the five expected names and drops
        // what the watchdog adds.
        names.erase(std::find(names.begin(), names.end(), "appReady") + 1, names.end());
        EXPECT_EQ(names, outcome.events);
        EXPECT_EQ(memberText(appReadies(page).back(), "status"), outcome.status);
        // The trailing " current: " pins the end of the status, so a longer message that merely
        // begins with the same words doesn't pass.
        EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif " + outcome.status + " current: "));
        // Checked for each row, failures included: whichever way a run ends, it must give back its
        // background task, both in the plugin's own field and in the application's list.
        EXPECT_EQ(page.plugin->backgroundTaskID(), platform::invalidBackgroundTask);
        EXPECT_TRUE(platform::Application::shared().openBackgroundTasks().empty());
    }
}

TEST_F(UpdateCycleTest, AMismatchingChecksumLeavesNoBundleAndTheServerHearsOfIt)
{
    UpdaterPluginPage page(section());
    updates.answer(Endpoint::updates,
                   UpdateServerAnswer::json(R"({"version": "1.0.1", "url": ")" + archives.url("/game.zip") +
                                            R"(", "checksum": "0badc0de"})"));
    leaveAndReturn(page);
    // The line names the checksum computed from the file first and the one the server sent second.
    EXPECT_TRUE(loggedSoon(page, "Error checksum " + checksum + " 0badc0de"));
    EXPECT_TRUE(page.core().list(true).empty());
    // Statistics reach the server separately from the run, so both reports are awaited. They may
    // come in either order, and other actions may lie between them. A request without an action
    // counts as an empty string and matches neither.
    EXPECT_TRUE(platform::MainLoop::runUntil(
        [&] {
            std::vector<std::string> actions;
            for (const RecordedRequest& request : updates.requests(Endpoint::stats))
                actions.push_back(request.text("action").value_or(""));
            return std::find(actions.begin(), actions.end(), "checksum_fail") != actions.end() &&
                std::find(actions.begin(), actions.end(), "download_fail") != actions.end();
        },
        std::chrono::seconds(10)));
}

TEST_F(UpdateCycleTest, AKnownDeletedBundleIsDownloadedAgainAndAnErrorOneAbortsTheUpdate)
{
    UpdaterPluginPage page(section());
    page.installBundle("ABCDE12345", "1.0.1");
    // The record still carries version 1.0.1, so the run finds the offered version as known. Its
    // DELETED status must lead to a new download under a new id instead of to the reuse of that
    // record.
    page.core().setBundleStatus("ABCDE12345", tidewell::BundleStatus::DELETED);
    announce("1.0.1");
    leaveAndReturn(page);
    EXPECT_TRUE(loggedSoon(page, "Latest bundle already exists and will be deleted, download will overwrite it."));
    EXPECT_TRUE(loggedSoon(page, "Failed bundle deleted: "));
    EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif update downloaded, will install next background"));
    const tidewell::BundleInfo next = page.core().getNextBundle();
    EXPECT_EQ(next.getVersionName(), "1.0.1");
    EXPECT_NE(next.getId(), "ABCDE12345");

    // The same offer stands, and this time the known bundle of that version is in error. The run
    // has to stop there, unlike in the DELETED case above, so a version that failed isn't fetched
    // again and again.
    page.core().setBundleStatus(next.getId(), tidewell::BundleStatus::ERROR);
    leaveAndReturn(page);
    EXPECT_TRUE(loggedSoon(page, "Latest bundle already exists and is in error state. Aborting update."));
    EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif Latest version is in error state. Aborting update."));
}

TEST_F(UpdateCycleTest, TheCurrentVersionNeedsNoDownload)
{
    UpdaterPluginPage page(section());
    page.installBundle("ABCDE12345", "1.0.1");
    ASSERT_TRUE(page.core().set("ABCDE12345"));
    announce("1.0.1");
    // Counted right before the run and compared after it: the log line alone would not show that
    // the archive server was left alone.
    const std::size_t asked = archives.requests().size();
    leaveAndReturn(page);
    EXPECT_TRUE(loggedSoon(page,
                           "endBackGroundTaskWithNotif No need to update, ABCDE12345 is the latest bundle. "
                           "current: 1.0.1 latestVersionName: 1.0.1"));
    EXPECT_EQ(archives.requests().size(), asked);
}

TEST_F(UpdateCycleTest, WithAPublicKeyTheChecksumIsDecryptedAndOneThatCannotBeLeavesNoBundle)
{
    UpdateServerKey serverKey;
    std::string pem = serverKey.publicKeyPem();
    // A JSON string can't hold a raw line break, so each one in the key becomes a backslash and an
    // n. The search resumes two characters on, behind the inserted pair: a break at position 26
    // becomes positions 26 and 27, and the next search starts at 28.
    for (std::size_t at = pem.find('\n'); at != std::string::npos; at = pem.find('\n', at + 2))
        pem.replace(at, 1, "\\n");
    UpdaterPluginPage page(section(R"(, "publicKey": ")" + pem + "\""));
    // The unreadable checksum comes last because the checks after the loop look at what it leaves
    // behind. With the order turned round they would find the good bundle of the other case.
    const std::pair<std::string, std::string> cases[] = {
        {serverKey.encryptedChecksum(checksum), "update downloaded, will install next background"},
        {"@@ not a checksum @@", "Error downloading file"},
    };
    for (const auto& [sentChecksum, status] : cases) {
        SCOPED_TRACE(status);
        // Both cases offer 1.0.1, so the second would otherwise meet the bundle of the first as a
        // known version and skip the download. The next marker is cleared before the deletions,
        // since a bundle that is marked as next can't be deleted. On the first pass there is
        // nothing to remove.
        page.core().setNextBundle(std::nullopt);
        for (const tidewell::BundleInfo& bundle : page.core().list(true))
            page.core().deleteBundle(bundle.getId(), true);
        updates.answer(Endpoint::updates,
                       UpdateServerAnswer::json(R"({"version": "1.0.1", "url": ")" + archives.url("/game.zip") +
                                                R"(", "checksum": ")" + sentChecksum + "\"}"));
        leaveAndReturn(page);
        EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif " + status));
    }
    // The bundle whose checksum could not be read is gone, so no later run takes it as known.
    EXPECT_TRUE(page.core().list(true).empty());
    EXPECT_FALSE(page.core().getBundleInfoByVersionName("1.0.1"));
}

TEST_F(UpdateCycleTest, OverlappingRunsEachEndTheirOwnBackgroundTask)
{
    UpdaterPluginPage page(section());
    // Holding the answer keeps both runs open at the same moment. Without it the first could
    // finish before the second begins, and their tasks would not overlap.
    std::promise<void> gate = answerWhenOpened(R"({"message": "later"})");
    const std::size_t asked = updates.count(Endpoint::updates);
    // The second run starts once the first holds the server: the background pool
    // hands two tasks queued at once to one idle worker, one after the other.
    page.plugin->backgroundDownload();
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return updates.count(Endpoint::updates) > asked; },
                                             std::chrono::seconds(10)));
    page.plugin->backgroundDownload();
    // Read with no wait, so a run counts as in flight from the call itself and not from the moment
    // its work starts on a worker.
    EXPECT_EQ(page.plugin->updateRunsInFlight(), 2);
    ASSERT_TRUE(platform::MainLoop::runUntil(
        [&] { return platform::Application::shared().openBackgroundTasks().size() == 2; }, std::chrono::seconds(10)));
    // One release lets both held requests go. Afterwards no task may be open: if the second run's
    // task id simply replaced the first one's, the first task would stay in the application's
    // list.
    gate.set_value();
    ASSERT_TRUE(page.waitForUpdateRuns());
    EXPECT_TRUE(platform::Application::shared().openBackgroundTasks().empty());
    EXPECT_EQ(page.plugin->backgroundTaskID(), platform::invalidBackgroundTask);
}

// ---- the direct-update modes

TEST_F(UpdateCycleTest, AtInstallInstallsAtOnceOnTheFirstLaunchOnlyAndLaterFindsAreQueued)
{
    announce("1.0.1");
    // The build is given explicitly because this mode depends on it: with no build recorded yet
    // the launch counts as a fresh install, and the relaunch further down finds "1" already there.
    UpdaterPluginPage page(section(R"(, "directUpdate": "atInstall")"), "", buildOne);
    EXPECT_TRUE(loggedSoon(page, "New bundle: 1.0.1 found. Current is: builtin. Update will occur now."));
    EXPECT_EQ(currentVersion(page), "1.0.1");
    // The page confirms the new bundle, which keeps the watchdog from rolling it back to the
    // built-in one. Later checks rely on 1.0.1 still being the current version.
    ASSERT_TRUE(page.call("notifyAppReady")->success);

    announce("1.0.2");
    leaveAndReturn(page);
    EXPECT_TRUE(loggedSoon(page, "Update will occur next time app moves to background."));
    EXPECT_EQ(currentVersion(page), "1.0.1");
    EXPECT_EQ(page.core().getNextBundle().getVersionName(), "1.0.2");

    // The same build again: no longer a fresh install.
    page.core().setNextBundle(std::nullopt);
    announce("1.0.3");
    page.relaunch();
    EXPECT_TRUE(loggedSoon(
        page, "New bundle: 1.0.3 found. Current is: 1.0.1. Update will occur next time app moves to background."));
    EXPECT_EQ(currentVersion(page), "1.0.1");
}

TEST_F(UpdateCycleTest, OnLaunchInstallsTheFirstFindOfTheProcessAndQueuesTheNext)
{
    announce("1.0.1");
    UpdaterPluginPage page(section(R"(, "directUpdate": "onLaunch")"));
    // There is no wait before this read: the run at load, direct install included, is expected to
    // be over once the page has been built.
    EXPECT_EQ(currentVersion(page), "1.0.1");
    EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif update installed"));
    ASSERT_TRUE(page.call("notifyAppReady")->success);

    announce("1.0.2");
    leaveAndReturn(page);
    EXPECT_EQ(currentVersion(page), "1.0.1");
    EXPECT_EQ(page.core().getNextBundle().getVersionName(), "1.0.2");

    // A new process may install at once again.
    page.core().setNextBundle(std::nullopt);
    page.relaunch();
    EXPECT_EQ(currentVersion(page), "1.0.2");
}

TEST_F(UpdateCycleTest, AlwaysInstallsEveryFindAtOnce)
{
    UpdaterPluginPage page(section(R"(, "directUpdate": "always")"));
    // Two versions in a row tell this mode from the two above, which would install the first and
    // queue the second.
    for (const std::string version : {"1.0.1", "1.0.2"}) {
        SCOPED_TRACE(version);
        announce(version);
        leaveAndReturn(page);
        EXPECT_EQ(currentVersion(page), version);
        // The store's idea of the current bundle isn't enough: the web view's controller must also
        // serve its files from that bundle's folder.
        EXPECT_EQ(page.host.controller->getServerBasePath(), page.core().getBundleDirectory(currentId(page))->string());
        ASSERT_TRUE(page.call("notifyAppReady")->success);
    }
}

TEST_F(UpdateCycleTest, FalseQueuesTheFindAndTheNextBackgroundInstallsIt)
{
    UpdaterPluginPage page(section(R"(, "directUpdate": "false")"));
    announce("1.0.1");
    leaveAndReturn(page);
    EXPECT_EQ(currentVersion(page), "builtin");
    const tidewell::BundleInfo next = page.core().getNextBundle();
    ASSERT_EQ(next.getVersionName(), "1.0.1");

    // The offer is withdrawn first, so a later check would find nothing new and the bundle that
    // becomes current is the one already queued.
    updates.answer(Endpoint::updates, UpdateServerAnswer::json("{}"));
    // The application stays in the background here, and the next line reads the result at once:
    // the switch happens within the background handling and needs neither a return to the
    // foreground nor another run.
    platform::Application::shared().enterBackground();
    EXPECT_EQ(currentId(page), next.getId());
    EXPECT_TRUE(loggedSoon(page, "Updated to bundle: "));
    // The marker must go once its bundle is current, otherwise the same bundle would still be
    // listed as the next one.
    EXPECT_FALSE(page.defaults.object(tidewell::TidewellUpdater::NEXT_VERSION));
    EXPECT_EQ(page.host.controller->getServerBasePath(), page.core().getBundleDirectory(next.getId())->string());
}

TEST_F(UpdateCycleTest, AFailedSwitchAtBackgroundKeepsTheNextMarker)
{
    UpdaterPluginPage page(section());
    page.installBundle("ABCDE12345", "1.0.1");
    ASSERT_TRUE(page.core().setNextBundle("ABCDE12345"));
    // The page is removed after the bundle was queued, because the store refuses to queue one
    // without index.html. This order lets the failure happen at the switch.
    fs::remove(page.core().bundleRoot() / "ABCDE12345" / "index.html");
    platform::Application::shared().enterBackground();
    EXPECT_TRUE(loggedSoon(page, "Next bundle is: "));
    EXPECT_TRUE(loggedSoon(page, " Failed!"));
    EXPECT_TRUE(page.core().isUsingBuiltin());
    EXPECT_EQ(page.defaults.string(tidewell::TidewellUpdater::NEXT_VERSION), "ABCDE12345");
}

// A bundle of the offered version stands for a manifest only when it holds every
// file of it with its hash: one a crash or a lost file left short is downloaded
// anew, one that is whole is used without a request.
TEST_F(UpdateCycleTest, AKnownBundleIsUsedForAManifestOnlyWhenItHoldsEveryFile)
{
    const std::string page = "<html>manifest game</html>";
    const std::string script = "console.log('manifest game');";
    writeFileText(scratch.path() / "index.html", page);
    writeFileText(scratch.path() / "app.js", script);
    tidewell::Logger logger("test");
    // The expected hashes are computed from scratch copies with the same content that the server
    // hands out and that the test writes into the bundle folder.
    const std::string pageHash = tidewell::CryptoCipher::calcChecksum(scratch.path() / "index.html", logger);
    const std::string scriptHash = tidewell::CryptoCipher::calcChecksum(scratch.path() / "app.js", logger);
    archives.serve("/files/index.html", {page});
    archives.serve("/files/js/app.js", {script});
    // The manifest names two files, one of them in a subfolder, each with its hash and its own
    // address. The download has to recreate "js/app.js" below the bundle's folder, not just
    // "app.js".
    const std::string answer = R"({"version": "1.0.1", "url": ")" + archives.url("/files/") +
        R"(", "manifest": [{"file_name": "index.html", "file_hash": ")" + pageHash + R"(", "download_url": ")" +
        archives.url("/files/index.html") + R"("}, {"file_name": "js/app.js", "file_hash": ")" + scriptHash +
        R"(", "download_url": ")" + archives.url("/files/js/app.js") + R"("}]})";

    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole" : "a file short");
        updates.answer(Endpoint::updates, UpdateServerAnswer::json("{}")); // load's run finds nothing
        UpdaterPluginPage updater(section());
        updater.installBundle("ABCDE12345", "1.0.1");
        const fs::path folder = updater.core().bundleRoot() / "ABCDE12345";
        // Overwrites the installed page with the manifest's content, so index.html matches its
        // hash in both passes. The script is then the one difference: absent in the first pass,
        // present with the right content in the second.
        writeFileText(folder / "index.html", page);
        if (whole) {
            fs::create_directories(folder / "js");
            writeFileText(folder / "js" / "app.js", script);
        }
        updates.answer(Endpoint::updates, UpdateServerAnswer::json(answer));
        const std::size_t asked = archives.requests().size();
        leaveAndReturn(updater);
        EXPECT_TRUE(loggedSoon(updater, "endBackGroundTaskWithNotif update downloaded, will install next background"));
        const tidewell::BundleInfo next = updater.core().getNextBundle();
        // Three comparisons follow the same flag. Whole: the known id is queued, the archive
        // server gets no request and the folder stays. A file short: a new id is queued, requests
        // are made and the old folder is gone. The script's content is compared in both passes, as
        // the queued bundle must be complete either way.
        EXPECT_EQ(next.getId() == "ABCDE12345", whole);
        EXPECT_EQ(archives.requests().size() == asked, whole);
        EXPECT_EQ(readFileText(updater.core().bundleRoot() / next.getId() / "js" / "app.js"), script);
        EXPECT_EQ(fs::exists(folder), whole);
    }
}

// An archive without index.html unpacks, but the store refuses to switch to it or
// queue it: direct or queued, the run is a failed update and the bundle goes.
TEST_F(UpdateCycleTest, ABundleTheStoreRefusesIsAFailedUpdateAndIsRemoved)
{
    const std::string headless = zipBytes(scratch.path() / "headless.zip", {{"game/readme.txt", "no page"}});
    writeFileText(scratch.path() / "headless.zip", headless);
    tidewell::Logger logger("test");
    // The checksum sent is the correct one for this archive, so the run gets past that check and
    // fails later, when the store refuses the bundle.
    const std::string headlessChecksum = tidewell::CryptoCipher::calcChecksum(scratch.path() / "headless.zip", logger);
    archives.serve("/headless.zip", {headless});

    // The modes reach the store by different ways: "always" tries to switch to the bundle, "false"
    // tries to queue it. Both must end in the same state.
    for (const char* mode : {"always", "false"}) {
        SCOPED_TRACE(mode);
        updates.answer(Endpoint::updates, UpdateServerAnswer::json("{}")); // load's run finds nothing
        UpdaterPluginPage page(section(R"(, "appReadyTimeout": 100, "directUpdate": ")" + std::string(mode) + "\""));
        page.listen({"appReady", "updateAvailable", "downloadFailed"});
        ASSERT_TRUE(waitForAppReadies(page, 1));
        updates.answer(Endpoint::updates,
                       UpdateServerAnswer::json(R"({"version": "1.0.1", "url": ")" + archives.url("/headless.zip") +
                                                R"(", "checksum": ")" + headlessChecksum + "\"}"));
        const std::size_t from = page.eventNames().size();
        leaveAndReturn(page);
        ASSERT_TRUE(waitForAppReadies(page, 2));
        EXPECT_EQ(memberText(appReadies(page).back(), "status"), "update failed");
        const std::vector<std::string> events = namesFrom(page, from);
        // Searched for rather than compared as a full list, since here it matters that a failure
        // is reported and an available update is not, in whatever order the other events come.
        EXPECT_NE(std::find(events.begin(), events.end(), "downloadFailed"), events.end());
        EXPECT_EQ(std::find(events.begin(), events.end(), "updateAvailable"), events.end());
        EXPECT_TRUE(page.core().isUsingBuiltin());
        EXPECT_FALSE(page.defaults.string(tidewell::TidewellUpdater::NEXT_VERSION));
        EXPECT_FALSE(page.core().getBundleInfoByVersionName("1.0.1"));
        // The record and the folder are checked separately. An unpacked folder left behind would
        // not show up in the lookup by version.
        EXPECT_TRUE(fs::is_empty(page.core().bundleRoot()));
    }
}

// A download that failed once (a 500, a cut connection) or died half-way leaves a
// record of its version; the next run downloads that version again instead of
// refusing it for good.
TEST_F(UpdateCycleTest, AVersionWhoseDownloadFailedOrDiedIsDownloadedAgainOnTheNextRun)
{
    archives.serve("/flaky.zip", {"overloaded", 500});
    UpdaterPluginPage page(section());
    announce("1.0.1", "/flaky.zip");
    leaveAndReturn(page);
    EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif Error downloading file"));

    // The path and the announced checksum stay as they were, and only the served content changes.
    // The second run therefore sees the very same offer, now with bytes that match.
    archives.serve("/flaky.zip", {archive});
    leaveAndReturn(page);
    EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif update downloaded, will install next background"));
    EXPECT_EQ(page.core().getNextBundle().getVersionName(), "1.0.1");
    // One entry means that the record of the failed attempt was replaced and doesn't stay next to
    // the new bundle.
    EXPECT_EQ(page.core().list(true).size(), 1u);

    // As a process killed mid-download leaves it: a DOWNLOADING record, a folder
    // without its page.
    page.core().setNextBundle(std::nullopt); // clears the marker, so the bundle can go
    for (const tidewell::BundleInfo& bundle : page.core().list(true))
        page.core().deleteBundle(bundle.getId(), true);
    // The folder holds a subfolder but no index.html, and the record saved next has the status
    // DOWNLOADING. Version 1.0.1 is thus known to the store though nothing usable is there, and
    // the run has to remove both and download under a new id.
    fs::create_directories(page.core().bundleRoot() / "HALFWAY123" / "assets");
    page.core().saveBundleInfo("HALFWAY123",
                               tidewell::BundleInfo("HALFWAY123", "1.0.1", tidewell::BundleStatus::DOWNLOADING,
                                                    "2026-01-02T03:04:05.678Z", ""));
    leaveAndReturn(page);
    EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif update downloaded, will install next background"));
    const tidewell::BundleInfo next = page.core().getNextBundle();
    EXPECT_EQ(next.getVersionName(), "1.0.1");
    EXPECT_NE(next.getId(), "HALFWAY123");
    EXPECT_FALSE(fs::exists(page.core().bundleRoot() / "HALFWAY123"));
    EXPECT_EQ(readFileText(page.core().bundleRoot() / next.getId() / "index.html"), "<html>new game</html>");
}

// ---- delay conditions

TEST_F(UpdateCycleTest, ABackgroundDelayHoldsADirectFindUntilTheAppWasAwayLongEnough)
{
    UpdaterPluginPage page(section(R"(, "directUpdate": "always")"));
    // The value is in milliseconds: 60000 asks for a minute in the background. Going through the
    // page's call instead of the store covers the parsing of the condition as well.
    ASSERT_TRUE(
        page.call("setMultiDelay", R"({"delayConditions": [{"kind": "background", "value": "60000"}]})")->success);
    announce("1.0.1");
    // The page's clock is set by hand, so the test measures long absences without waiting. Away
    // from 1'000'000 to 1'030'000 is 30'000, below the 60'000 asked for.
    page.setClock(1'000'000);
    platform::Application::shared().enterBackground();
    page.setClock(1'030'000); // back after 30 s: the condition holds
    platform::Application::shared().enterForeground();
    ASSERT_TRUE(page.waitForUpdateRuns());
    EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif Update delayed until delay conditions met"));
    EXPECT_EQ(currentVersion(page), "builtin");
    // A find held by a condition isn't marked as next either, so the coming background has nothing
    // to install and it is the later run that brings the version in.
    EXPECT_FALSE(page.defaults.object(tidewell::TidewellUpdater::NEXT_VERSION));

    // The second absence lasts 2'090'000 - 2'000'000 = 90'000, which is over 60'000. The run that
    // follows may then install directly.
    page.setClock(2'000'000);
    platform::Application::shared().enterBackground();
    page.setClock(2'090'000); // back after 90 s: the condition is met and dropped
    platform::Application::shared().enterForeground();
    ASSERT_TRUE(page.waitForUpdateRuns());
    EXPECT_EQ(currentVersion(page), "1.0.1");
}

TEST_F(UpdateCycleTest, AStoredDelayConditionHoldsTheQueuedBundleAtBackground)
{
    UpdaterPluginPage page(section());
    announce("1.0.1");
    leaveAndReturn(page);
    ASSERT_EQ(page.core().getNextBundle().getVersionName(), "1.0.1");
    // The condition is set after the bundle was queued, so the download is already done and what
    // gets held is the switch at background.
    ASSERT_TRUE(page.call("setMultiDelay", R"({"delayConditions": [{"kind": "kill"}]})")->success);
    platform::Application::shared().enterBackground();
    EXPECT_TRUE(loggedSoon(page, "Update delayed until delay conditions met"));
    EXPECT_EQ(currentVersion(page), "builtin");
}

// ---- the native build check

TEST_F(UpdateCycleTest, ANewApplicationBuildDeletesEveryBundleAndRecordsTheBuild)
{
    UpdaterPluginPage page(section(), "", buildOne);
    EXPECT_EQ(page.defaults.string(tidewell::KeelsonUpdaterPlugin::latestNativeBuildVersionKey), "1");
    page.installBundle("ABCDE12345", "1.0.1");
    page.installBundle("FGHIJ67890", "1.0.2");
    // One of the bundles is made current, so the reset has to return to the built-in one besides
    // deleting. The two bundles have records and log lines of their own, while the bare folder
    // created next can be noticed only by looking at the disk.
    ASSERT_TRUE(page.core().set("ABCDE12345"));
    fs::create_directories(page.core().bundleRoot() / "KLMNO13579"); // a folder without a record

    page.relaunch(buildTwo);
    EXPECT_TRUE(page.core().isUsingBuiltin());
    EXPECT_TRUE(loggedSoon(page, "Deleting obsolete bundle: ABCDE12345"));
    EXPECT_TRUE(loggedSoon(page, "Deleting obsolete bundle: FGHIJ67890"));
    EXPECT_TRUE(page.core().list(true).empty());
    // Covers the folder without a record, which the empty list above can't reveal.
    EXPECT_TRUE(fs::is_empty(page.core().bundleRoot()));
    EXPECT_EQ(page.defaults.string(tidewell::KeelsonUpdaterPlugin::latestNativeBuildVersionKey), "2");
}

TEST_F(UpdateCycleTest, TheSameBuildOrResetWhenUpdateOffKeepsTheBundles)
{
    UpdaterPluginPage page(section(), "", buildOne);
    page.installBundle("ABCDE12345", "1.0.1");
    // A launch with the same build must not count as an update of the application, so the recorded
    // "1" and the bundle both stay.
    page.relaunch();
    EXPECT_EQ(page.core().list(true).size(), 1u);

    // The stored configuration is rewritten between launches and takes effect with the relaunch.
    // The new build alone would have removed the bundle, as the test above shows.
    page.host.package.writeConfig(R"({"plugins": {"KeelsonUpdater": )" + section(R"(, "resetWhenUpdate": false)") +
                                  "}}");
    page.relaunch(buildTwo);
    EXPECT_EQ(page.core().list(true).size(), 1u);
    // With the reset off, the new build isn't recorded either: the stored value stays "1" although
    // build 2 is running.
    EXPECT_EQ(page.defaults.string(tidewell::KeelsonUpdaterPlugin::latestNativeBuildVersionKey), "1");
}

// ---- the periodic check and the background task

TEST_F(UpdateCycleTest, ThePeriodicTickRunsACheckWhenTheServerNamesAnotherVersion)
{
    UpdaterPluginPage page(section(R"(, "periodCheckDelay": 1)"));
    ASSERT_TRUE(page.plugin->periodicUpdateTimer());
    EXPECT_EQ(page.plugin->periodicUpdateTimer()->interval(), std::chrono::seconds(1));
    // Set once load's run is over, so a timer tick meets it. The tick logs the version it found
    // and then starts a full run, which ends with the server's message as its status. Two log
    // lines therefore show the two stages.
    updates.answer(Endpoint::updates, UpdateServerAnswer::json(R"({"message": "not yet", "version": "1.0.7"})"));
    EXPECT_TRUE(loggedSoon(page, "New version found: 1.0.7"));
    EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif not yet"));
}

TEST_F(UpdateCycleTest, WithoutAPeriodNoTimerRuns)
{
    // The period is left out of the configuration, and then no timer object is made at all.
    UpdaterPluginPage page(section());
    EXPECT_FALSE(page.plugin->periodicUpdateTimer());
}

TEST_F(UpdateCycleTest, EachRunHoldsABackgroundTaskThatItsExpirationEnds)
{
    UpdaterPluginPage page(section());
    for (const bool expire : {false, true}) {
        SCOPED_TRACE(expire ? "expired" : "ended by the run");
        // The run has to be held open, because its background task can be observed only while it
        // is working. Each pass installs a new gate, as the one from the pass before has been
        // released.
        std::promise<void> gate = answerWhenOpened(R"({"message": "later"})");
        const std::size_t asked = updates.count(Endpoint::updates);
        // The two steps are written out here: leaveAndReturn would wait for the run to end, and
        // the run can't end before the gate is opened further down.
        platform::Application::shared().enterBackground();
        platform::Application::shared().enterForeground();
        // The request reaching the server means the task was begun.
        ASSERT_TRUE(platform::MainLoop::runUntil([&] { return updates.count(Endpoint::updates) > asked; },
                                                 std::chrono::seconds(10)));
        EXPECT_NE(page.plugin->backgroundTaskID(), platform::invalidBackgroundTask);
        EXPECT_EQ(platform::Application::shared().openBackgroundTasks(),
                  std::vector<std::string>{tidewell::KeelsonUpdaterPlugin::updateTaskName});
        if (expire) {
            // The task is ended from the outside while the run still waits for its answer. Both
            // the plugin's id and the application's list must be clear at once, without help from
            // the run.
            platform::Application::shared().expireBackgroundTasks();
            EXPECT_EQ(page.plugin->backgroundTaskID(), platform::invalidBackgroundTask);
            EXPECT_TRUE(platform::Application::shared().openBackgroundTasks().empty());
        }
        // The expired run isn't cancelled: it still gets its answer, logs its end and must cope
        // with a task that is already closed.
        gate.set_value();
        ASSERT_TRUE(page.waitForUpdateRuns());
        EXPECT_TRUE(loggedSoon(page, "endBackGroundTaskWithNotif later"));
        EXPECT_EQ(page.plugin->backgroundTaskID(), platform::invalidBackgroundTask);
        EXPECT_TRUE(platform::Application::shared().openBackgroundTasks().empty());
    }
}

// ---- the splash-screen cover

TEST_F(UpdateCycleTest, TheCoverShowsAtBackgroundWithItsLoaderAndGoesAtAppReady)
{
    UpdaterPluginPage page(section(R"(, "directUpdate": "always", "autoSplashscreen": true,)"
                                   R"( "autoSplashscreenLoader": true, "autoSplashscreenTimeout": 0)"));
    // The splash screen joins the bridge after load's run, so its record starts empty and the
    // first call in it comes from the background handling below.
    auto splash = std::make_shared<RecordingSplashScreen>();
    page.bridge().registerPluginInstance(splash);
    announce("1.0.1");

    platform::Application::shared().enterBackground();
    // Compared without a wait, so the cover has to be up before the background handling returns.
    EXPECT_EQ(splash->calls(), std::vector<std::string>{"show autoShowSplashscreen"});
    EXPECT_TRUE(loggedSoon(page, "Called SplashScreen show method"));
    EXPECT_TRUE(loggedSoon(page, "Splashscreen shown automatically"));
    // The cast reaches the headless recording type, which can tell whether the indicator is
    // animating and which view it lies on. The local pointer also keeps the indicator alive after
    // the cover lets go of it, so its final state can be checked at the end.
    auto loader = std::dynamic_pointer_cast<platform::headless::RecordedActivityIndicatorOverlay>(
        page.plugin->splashscreenCover().splashscreenLoaderView());
    ASSERT_TRUE(loader);
    EXPECT_TRUE(loader->isAnimating());
    EXPECT_EQ(loader->view(), page.host.controller->view());

    platform::Application::shared().enterForeground();
    ASSERT_TRUE(page.waitForUpdateRuns());
    // The run has installed the bundle by now, but the cover comes down after the page reports
    // that it is ready. Exactly two calls are then expected, one show and one hide.
    ASSERT_TRUE(page.call("notifyAppReady")->success);
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return splash->calls().size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(splash->calls().back(), "hide autoHideSplashscreen");
    EXPECT_TRUE(loggedSoon(page, "Splashscreen hidden automatically"));
    EXPECT_FALSE(loader->isOnView());
    EXPECT_FALSE(loader->isAnimating());
    EXPECT_FALSE(page.plugin->splashscreenCover().splashscreenLoaderView());
    EXPECT_EQ(currentVersion(page), "1.0.1");
}

TEST_F(UpdateCycleTest, ACoverThatTimesOutWhileTheRunWaitsQueuesTheFindInsteadOfInstallingIt)
{
    UpdaterPluginPage page(section(R"(, "directUpdate": "always", "autoSplashscreen": true,)"
                                   R"( "autoSplashscreenTimeout": 30)"));
    auto splash = std::make_shared<RecordingSplashScreen>();
    page.bridge().registerPluginInstance(splash);
    announce("1.0.1");
    UpdateServerAnswer held = UpdateServerAnswer::json(R"({"version": "1.0.1", "url": ")" + archives.url("/game.zip") +
                                                       R"(", "checksum": ")" + checksum + "\"}");
    // The answer is kept back so that the cover's timeout passes while the run is still waiting.
    // An answer that came at once could let the install finish first.
    held.holdUntilReleased = true;
    updates.answer(Endpoint::updates, held);

    // Written out instead of using leaveAndReturn, which would wait for a run that can't finish
    // before the answer is released.
    platform::Application::shared().enterBackground();
    platform::Application::shared().enterForeground(); // the run decides on a direct install
    EXPECT_TRUE(loggedSoon(page, "autoSplashscreen timeout reached, hiding splashscreen"));
    EXPECT_TRUE(page.plugin->splashscreenCover().autoSplashscreenTimedOut());
    EXPECT_EQ(splash->calls(), (std::vector<std::string>{"show autoShowSplashscreen", "hide autoHideSplashscreen"}));

    // The run had settled on a direct install before the timeout. After the answer it must look at
    // the timeout again, and then queue the bundle and leave the built-in one current.
    updates.releaseHeld();
    ASSERT_TRUE(page.waitForUpdateRuns());
    EXPECT_TRUE(loggedSoon(page,
                           "Direct update skipped because splashscreen timeout occurred. Update will install on "
                           "next app background."));
    EXPECT_EQ(currentVersion(page), "builtin");
    EXPECT_EQ(page.core().getNextBundle().getVersionName(), "1.0.1");

    // Until the next cover, every run decides against a direct install.
    EXPECT_FALSE(page.plugin->shouldUseDirectUpdate());
}

TEST_F(UpdateCycleTest, WithoutTheSplashScreenPluginOrItsShowTheCycleOnlyWarns)
{
    // The null entry means that no splash screen is registered at all. The other one is registered
    // but was built with false, which makes it a plugin without a show method. The two cases must
    // give different warnings.
    const std::vector<std::pair<std::shared_ptr<RecordingSplashScreen>, std::string>> cases{
        {nullptr, "autoSplashscreen: SplashScreen plugin not found."},
        {std::make_shared<RecordingSplashScreen>(false),
         "autoSplashscreen: SplashScreen plugin does not respond to show: method."},
    };
    for (const auto& [splash, warning] : cases) {
        SCOPED_TRACE(warning);
        updates.answer(Endpoint::updates, UpdateServerAnswer::json("{}"));
        UpdaterPluginPage page(section(R"(, "directUpdate": "always", "autoSplashscreen": true)"));
        if (splash)
            page.bridge().registerPluginInstance(splash);
        announce("1.0.1");
        leaveAndReturn(page);
        EXPECT_TRUE(loggedSoon(page, warning));
        // The cover is an extra: with no way to show it, the direct install still goes through.
        EXPECT_EQ(currentVersion(page), "1.0.1");
        // TearDown runs once after the whole loop, so each pass restores the active state itself
        // before the next page is built.
        platform::Application::shared().becomeActive();
    }
}

TEST_F(UpdateCycleTest, WithoutABridgeTheCoverOnlyWarns)
{
    UpdaterPluginPage page(section(R"(, "autoSplashscreen": true, "autoSplashscreenLoader": true)"));
    // The plugin outlives its controller here, so both cover calls below must cope with a bridge
    // that no longer exists.
    page.host.controller.reset(); // the runtime, and with it the bridge, is gone
    const std::string printed = printedBy([&] {
        page.plugin->showSplashscreen();
        page.plugin->hideSplashscreen();
    });
    EXPECT_NE(printed.find("Bridge not available for showing splashscreen with autoSplashscreen"), std::string::npos);
    EXPECT_NE(printed.find("Bridge not available for hiding splashscreen with autoSplashscreen"), std::string::npos);
    // The loader is switched on in the configuration, yet with no bridge there is no view to lay
    // it on, and none may be kept.
    EXPECT_FALSE(page.plugin->splashscreenCover().splashscreenLoaderView());
}

TEST_F(UpdateCycleTest, AtBackgroundTheCoverExplainsWhyItStaysDown)
{
    // Each case switches off one thing the cover depends on. The last one repeats "autoUpdate",
    // which the section has already set to true, so it relies on the later of two equal keys being
    // the one that counts.
    const std::pair<std::string, std::string> cases[] = {
        {R"(, "directUpdate": "false")", "autoSplashscreen is enabled but directUpdate is not configured"},
        // Load's run took the one direct install of a fresh install.
        {R"(, "directUpdate": "atInstall")", ". This is normal. Skipping autoSplashscreen logic."},
        {R"(, "directUpdate": "always", "autoUpdate": false)",
         "autoSplashscreen is enabled but autoUpdate is disabled."},
    };
    for (const auto& [extra, line] : cases) {
        SCOPED_TRACE(line);
        updates.answer(Endpoint::updates, UpdateServerAnswer::json("{}"));
        UpdaterPluginPage page(section(extra + R"(, "autoSplashscreen": true)"));
        auto splash = std::make_shared<RecordingSplashScreen>();
        page.bridge().registerPluginInstance(splash);
        announce("1.0.1");
        // With automatic updates off no run starts, and the wait for runs must still succeed. The
        // explanation comes from the background half of this call.
        leaveAndReturn(page);
        EXPECT_TRUE(loggedSoon(page, line));
        // The splash screen is registered and able to show, so an empty record means that the
        // cover chose not to appear.
        EXPECT_TRUE(splash->calls().empty());
        platform::Application::shared().becomeActive();
    }
}

} // namespace
