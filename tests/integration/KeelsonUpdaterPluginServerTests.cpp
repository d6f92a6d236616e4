// The updater plugin's server methods against real loopback servers: "download"
// from an archive server with its verification, "getLatest" and the channel methods
// against an update server.

#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "tests/support/ArchiveServer.h"
#include "tests/support/FakeNetworkMonitor.h"
#include "tests/support/LoopbackUpdateServer.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdaterPluginPage.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace testing_support;
using Endpoint = LoopbackUpdateServer::Endpoint;
namespace fs = std::filesystem;

namespace {

// Both entries sit under one "game/" folder, yet the installed bundle is expected to have
// index.html directly at its root. A rename of that folder or a second top-level entry would
// change what the install test exercises.
const std::vector<ZipEntry> gameEntries{
    {"game/index.html", "<html>new game</html>"},
    {"game/js/app.js", std::string(300000, 'x')},
};

// GoogleTest builds a new fixture object for each test, so served paths, recorded requests and
// scratch files do not carry over. Each page is a local of the test body and is destroyed before
// the fixture's servers and scratch directory, so the plugin does not outlive what it talks to.
class KeelsonUpdaterPluginServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        FakeNetworkMonitor::install(true);
        archive = zipBytes(scratch.path() / "game.zip", gameEntries);
        // The file on disk is given the same bytes that the server hands out, so a checksum
        // computed from the file also holds for the download. Changing only one of the two would
        // make the matching-checksum test fail.
        writeFileText(scratch.path() / "game.zip", archive);
        archives.serve("/game.zip", {archive});
        archives.start();
    }

    // The extra text goes in just before the closing brace, so it must be empty or start with a
    // comma and hold complete members, such as , "appReadyTimeout": 100. A member that is already
    // present appears twice in the JSON, which the channel failure test uses to turn autoUpdate
    // off.
    std::string section(const std::string& extra = "") const
    {
        return R"({"autoUpdate": true, "updateUrl": ")" + updates.updateUrl() + R"(", "statsUrl": ")" +
            updates.statsUrl() + R"(", "channelUrl": ")" + updates.channelUrl() + "\"" + extra + "}";
    }
    // The expected value comes from the plugin's own checksum routine, so these tests show that
    // the download agrees with that routine, not that the digest itself is right.
    std::string checksumOfArchive() const
    {
        tidewell::Logger logger("test");
        return tidewell::CryptoCipher::calcChecksum(scratch.path() / "game.zip", logger);
    }
    // As with section, the argument is either empty, leaving the checksum member out, or begins
    // with its own comma.
    std::string downloadOptions(const std::string& checksumMember) const
    {
        return R"({"url": ")" + archives.url("/game.zip") + R"(", "version": "1.0.1")" + checksumMember + "}";
    }
    // Statistics may arrive after the call has been answered, so this keeps the main loop running
    // for up to ten seconds. It searches all requests recorded since the test began, so an earlier
    // one with the same action also satisfies it, and neither order nor number is checked.
    bool statisticSent(const std::string& action)
    {
        return platform::MainLoop::runUntil(
            [&] {
                for (const RecordedRequest& request : updates.requests(Endpoint::stats))
                    if (request.text("action") == action)
                        return true;
                return false;
            },
            std::chrono::seconds(10));
    }
    // Only neighbouring duplicates collapse: download, download, downloadComplete becomes
    // download, downloadComplete, while download, downloadComplete, download stays at three names.
    // An event out of order therefore still shows up in the comparison.
    static std::vector<std::string> withoutRepeats(std::vector<std::string> names)
    {
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }
    // Downloads with the checksum member and expects the checksum refusal with
    // nothing left installed.
    void expectRefusedWithoutBundle(UpdaterPluginPage& page, const std::string& checksumMember)
    {
        // Listening for updateAvailable as well gives the later check for exactly one event its
        // meaning: an announcement of the refused bundle would raise the count to two.
        page.listen({"downloadFailed", "updateAvailable"});
        auto answer = page.call("download", downloadOptions(checksumMember));
        // A failed ASSERT returns from this helper only, so the calling test carries on with its
        // own expectations.
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->success);
        EXPECT_EQ(answer->text("message"), "Failed to download from: " + archives.url("/game.zip"));
        EXPECT_EQ(answer->text("code"), "Checksum failed");
        EXPECT_TRUE(page.logged("Failed to download from: " + archives.url("/game.zip") + " Checksum failed"));
        EXPECT_TRUE(page.core().list(true).empty());
        // The root may never have been created, and fs::is_empty throws for a path that does not
        // exist, so existence is tested first.
        EXPECT_TRUE(!fs::exists(page.core().bundleRoot()) || fs::is_empty(page.core().bundleRoot()));
        auto events = page.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "downloadFailed");
        EXPECT_EQ(memberText(events[0].second, "version"), "1.0.1");
        EXPECT_TRUE(statisticSent("download_fail"));
    }

    TemporaryDirectory scratch;
    std::string archive;
    ArchiveServer archives;
    LoopbackUpdateServer updates;
};

TEST_F(KeelsonUpdaterPluginServerTest, DownloadWithTheMatchingChecksumInstallsTheBundleAndSendsItsEventsInOrder)
{
    UpdaterPluginPage page(section());
    page.listen({"download", "downloadComplete", "updateAvailable", "downloadFailed"});
    // The checksum member is built with its leading comma and closing quote here because
    // downloadOptions inserts it unchanged.
    auto answer = page.call("download", downloadOptions(R"(, "checksum": ")" + checksumOfArchive() + "\""));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->success) << answer->text("message");
    EXPECT_EQ(answer->text("version"), "1.0.1");
    EXPECT_EQ(answer->text("status"), "pending");
    EXPECT_EQ(answer->text("checksum"), checksumOfArchive());
    const std::string id = answer->text("id");
    EXPECT_TRUE(fs::exists(page.core().bundleRoot() / id / "index.html"));
    EXPECT_TRUE(page.core().bundleExists(id));
    EXPECT_TRUE(page.logged("Downloading " + archives.url("/game.zip")));
    EXPECT_TRUE(page.logged("Good checksum " + checksumOfArchive() + " " + checksumOfArchive()));

    page.settle();
    // The download event may come several times in a row, so repeats are folded before comparing.
    // As downloadFailed is listened for too, its absence from the list is part of the check.
    EXPECT_EQ(withoutRepeats(page.eventNames()),
              (std::vector<std::string>{"download", "downloadComplete", "updateAvailable"}));
    // This local copy keeps the event data alive while the announced pointer refers into it.
    const auto events = page.events();
    const keelson::JSValue* announced = events.back().second.find("bundle");
    ASSERT_TRUE(announced && announced->as<keelson::JSObject>());
    EXPECT_EQ(memberText(*announced->as<keelson::JSObject>(), "id"), id);
    EXPECT_TRUE(statisticSent("download_complete"));
}

TEST_F(KeelsonUpdaterPluginServerTest, DownloadWithAMismatchingChecksumDeletesTheBundleAndFails)
{
    UpdaterPluginPage page(section());
    expectRefusedWithoutBundle(page, R"(, "checksum": ")" + std::string(64, '0') + "\"");
    // The log puts the archive's computed checksum first and the requested one second.
    EXPECT_TRUE(page.logged("Error checksum " + checksumOfArchive() + " " + std::string(64, '0')));
    EXPECT_TRUE(statisticSent("checksum_fail"));
}

TEST_F(KeelsonUpdaterPluginServerTest, DownloadWithoutAChecksumLeavesNoInstallableBundle)
{
    UpdaterPluginPage page(section());
    expectRefusedWithoutBundle(page, "");
    EXPECT_TRUE(page.logged("No checksum provided, the bundle cannot be verified"));
    // The caller gets the same "Checksum failed" code as for a mismatch; the log line and this
    // statistic are what tell a missing checksum from a wrong one.
    EXPECT_TRUE(statisticSent("checksum_required"));
}

TEST_F(KeelsonUpdaterPluginServerTest, DownloadWithAnEmptyChecksumAndAPublicKeySaysTheKeyHasNothingToCheck)
{
    UpdaterPluginPage page(
        section(R"(, "publicKey": "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----")"));
    expectRefusedWithoutBundle(page, R"(, "checksum": "")");
    EXPECT_TRUE(page.logged("Public key present but no checksum provided"));
}

TEST_F(KeelsonUpdaterPluginServerTest, DownloadWithAManifestIsVerifiedFileByFile)
{
    const std::string page1 = "<html>manifest game</html>";
    writeFileText(scratch.path() / "index.html", page1);
    tidewell::Logger logger("test");
    const std::string hash = tidewell::CryptoCipher::calcChecksum(scratch.path() / "index.html", logger);
    archives.serve("/files/index.html", {page1});
    archives.serve("/files/other.html", {"<html>not what the hash says</html>"});
    UpdaterPluginPage page(section(R"(, "appReadyTimeout": 100)"));
    auto manifestOf = [&](const std::string& fileName, const std::string& served) {
        // The hash is always that of index.html, so pointing the entry at other.html produces a
        // mismatch. The trailing 7 is not an object, and the first download succeeding shows that
        // such an element does not make the call fail.
        return R"({"url": ")" + archives.url("/game.zip") + R"(", "version": "1.0.1", "manifest": [{"file_name": ")" +
            fileName + R"(", "file_hash": ")" + hash + R"(", "download_url": ")" + archives.url(served) + R"("}, 7]})";
    };

    // No archive checksum is asked for: each file's hash is checked as it comes.
    auto installed = page.call("download", manifestOf("index.html", "/files/index.html"));
    ASSERT_TRUE(installed && installed->success) << (installed ? installed->text("message") : "no answer");
    const std::string id = installed->text("id");
    EXPECT_EQ(readFileText(page.core().bundleRoot() / id / "index.html"), page1);
    EXPECT_TRUE(statisticSent("download_manifest_complete"));
    // The archive URL is still part of the options, so the last recorded request is what shows the
    // manifest's file being fetched.
    EXPECT_EQ(archives.requests().back().path, "/files/index.html");

    // A file that does not match its hash fails the download.
    auto refused = page.call("download", manifestOf("other.html", "/files/other.html"));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    EXPECT_TRUE(statisticSent("download_manifest_checksum_fail"));
}

TEST_F(KeelsonUpdaterPluginServerTest, DownloadOfAMissingArchiveRejectsWithTheTransfersFailure)
{
    UpdaterPluginPage page(section());
    page.listen({"downloadFailed"});
    auto answer = page.call(
        "download", R"({"url": ")" + archives.url("/missing.zip") + R"(", "version": "2.0.0", "checksum": "abc"})");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(answer->text("message"), "Failed to download from: " + archives.url("/missing.zip"));
    EXPECT_NE(answer->text("code"), "<none>");
    EXPECT_EQ(page.eventNames(), std::vector<std::string>{"downloadFailed"});
}

TEST_F(KeelsonUpdaterPluginServerTest, GetLatestResolvesTheAnswerOrRejectsWithItsErrorThenItsMessage)
{
    UpdaterPluginPage page(section());
    updates.answer(
        Endpoint::updates,
        UpdateServerAnswer::json(R"({"version": "1.0.2", "url": "http://127.0.0.1:9/b.zip", "checksum": "c"})"));
    auto latest = page.call("getLatest", R"({"channel": "beta"})");
    ASSERT_TRUE(latest && latest->success);
    EXPECT_EQ(latest->text("version"), "1.0.2");
    EXPECT_EQ(latest->text("url"), "http://127.0.0.1:9/b.zip");
    // The channel option of the call travels to the server under the name defaultChannel.
    EXPECT_EQ(updates.requests(Endpoint::updates).back().text("defaultChannel"), "beta");

    updates.answer(Endpoint::updates,
                   UpdateServerAnswer::json(R"({"error": "no_new_version_available", "message": "up to date"})"));
    // With both members present the error wins over "up to date"; the next answer has no error, so
    // its message becomes the rejection text.
    EXPECT_EQ(page.call("getLatest")->text("message"), "no_new_version_available");
    updates.answer(Endpoint::updates, UpdateServerAnswer::json(R"({"message": "up to date"})"));
    EXPECT_EQ(page.call("getLatest")->text("message"), "up to date");
}

TEST_F(KeelsonUpdaterPluginServerTest, SetChannelWithTriggerAutoUpdateRunsAnUpdateCheckOnlyWhenAsked)
{
    UpdaterPluginPage page(section());
    // With autoUpdate on, loading the page may already have caused checks, so later counts are
    // compared with this baseline rather than with zero.
    const std::size_t atLoad = updates.count(Endpoint::updates);
    updates.answer(Endpoint::channel, UpdateServerAnswer::json(R"({"status": "ok"})"));

    auto quiet = page.call("setChannel", R"({"channel": "beta"})");
    ASSERT_TRUE(quiet && quiet->success);
    EXPECT_EQ(quiet->text("status"), "ok");
    EXPECT_EQ(page.plugin->updateRunsInFlight(), 0);

    ASSERT_TRUE(page.call("setChannel", R"({"channel": "beta", "triggerAutoUpdate": true})")->success);
    ASSERT_TRUE(page.waitForUpdateRuns());
    // This also covers the quiet call: had it started a check of its own, the count would be
    // atLoad + 2 here. Waiting for the runs first keeps a check still under way from being missed.
    EXPECT_EQ(updates.count(Endpoint::updates), atLoad + 1);
    EXPECT_TRUE(page.logged("Calling autoupdater after channel change!"));
    ASSERT_TRUE(page.call("unsetChannel", R"({"triggerAutoUpdate": true})")->success);
    ASSERT_TRUE(page.waitForUpdateRuns());
    EXPECT_EQ(updates.count(Endpoint::updates), atLoad + 2);
}

TEST_F(KeelsonUpdaterPluginServerTest, ChannelFailuresCarryTheirCodeAndRequestFailedData)
{
    // The extra member repeats autoUpdate after the true that section writes, and the later false
    // has to win for the final count of zero to include page load.
    UpdaterPluginPage page(section(R"(, "autoUpdate": false)"));
    updates.answer(Endpoint::channel, UpdateServerAnswer::json(R"({"error": "channel_locked"})", 400));
    const std::pair<const char*, const char*> calls[] = {{"setChannel", "SETCHANNEL_FAILED"},
                                                         {"unsetChannel", "UNSETCHANNEL_FAILED"},
                                                         {"getChannel", "GETCHANNEL_FAILED"},
                                                         {"listChannels", "LISTCHANNELS_FAILED"}};
    for (const auto& [method, code] : calls) {
        SCOPED_TRACE(method);
        // All four methods get the same options, so triggerAutoUpdate is set even on the calls
        // that only read, and the zero count at the end applies to them too.
        auto answer = page.call(method, R"({"channel": "beta", "triggerAutoUpdate": true})");
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->success);
        EXPECT_EQ(answer->text("code"), code);
        EXPECT_EQ(memberText(answer->member("data"), "error"), "request_failed");
        EXPECT_EQ(memberText(answer->member("data"), "message"), answer->text("message"));
    }
    EXPECT_EQ(updates.count(Endpoint::updates), 0u);
}

TEST_F(KeelsonUpdaterPluginServerTest, ListAndGetChannelResolveTheServersAnswers)
{
    UpdaterPluginPage page(section());
    updates.answer(Endpoint::channel,
                   UpdateServerAnswer::json(R"({"channel": "beta", "status": "self", "allowSet": true})"));
    auto channel = page.call("getChannel");
    ASSERT_TRUE(channel && channel->success);
    EXPECT_EQ(channel->text("channel"), "beta");
    // The server sends a bare array, while the plugin resolves an object that holds it under
    // "channels". Only the presence of that member is checked, not its entries.
    updates.answer(Endpoint::channel, UpdateServerAnswer::json(R"([{"id": "1", "name": "beta", "public": true}])"));
    auto channels = page.call("listChannels");
    ASSERT_TRUE(channels && channels->success);
    ASSERT_TRUE(channels->object().find("channels"));
}

} // namespace
