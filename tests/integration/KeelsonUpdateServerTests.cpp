// The reference update server, run as its own process on 127.0.0.1, against the
// device's own updater core: offers by channel rule, major upgrades announced
// instead of offered, archive and manifest downloads, refusals, the channel calls
// and statistics in its SQLite database, its rate limit, its file serving (ranges,
// confinement), its log and its shutdown.

#include "Keelson/JS/JSONText.h"
#include "Platform/App/AppPackage.h"
#include "Platform/Net/Url.h"
#include "Platform/Store/UserDefaults.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "tests/support/KeelsonUpdateServerProcess.h"
#include "tests/support/OffMainCall.h"
#include "tests/support/Patience.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/PublishedRelease.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::KeelsonUpdateServerProcess;
using testing_support::readFileText;
using testing_support::writeFileText;
using tidewell::AppVersion;

namespace {

using Rows = testing_support::SqliteRows;

// Each test gets its own temporary folders, logger and updater, but no server: that exists once
// startServer has run. Helpers that dereference the server pointer, such as getLatest, offerOnce
// and client, therefore need startServer first. Releases may be published before or after the
// start, and both orders are tested.
class KeelsonUpdateServer : public testing::Test {
protected:
    static inline const std::string appId = "com.example.tide";
    static inline const std::string deviceId = "5b1e9c02-7d3a-4f1e-9a2b-00aa11bb22cc";

    // The order matters: Info.json is written into the package, the package is made the app's own,
    // and the updater is built last. That is why the updater is assigned in the body and not in a
    // member initialiser. Build 417 is also the build most calls of runOnDevice pass.
    KeelsonUpdateServer()
    {
        fs::create_directories(package.path() / "Resources");
        writeFileText(package.path() / "Resources" / "Info.json", R"({"CFBundleVersion": "417"})");
        platform::AppPackage::configure(package.path());
        updater = std::make_unique<tidewell::TidewellUpdater>(logger, defaults, data.path() / "Library");
    }

    // Starts the server on the publish folder and points the device at it.
    KeelsonUpdateServerProcess& startServer(const std::vector<std::string>& options = {})
    {
        // Options go after --publish, so a test can add to the command line without repeating the
        // folder.
        std::vector<std::string> arguments{"--publish", publish.path().string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // The new process is started before the assignment destroys the one held so far, so a
        // second call in the same test briefly has two servers on the folder. A test that must
        // empty the folder first resets the pointer itself.
        server = std::make_unique<KeelsonUpdateServerProcess>(arguments);
        // The fields are read, changed and written back, so those not named here keep their
        // values. The call also puts the device back on version_build 1.1.0 and on the default
        // identity, which undoes an earlier runOnDevice. The update URL is not among them:
        // getLatest passes it with each check.
        tidewell::UpdateServerFields fields = updater->serverFields();
        fields.appId = appId;
        fields.deviceID = deviceId;
        fields.customId = "player-7";
        fields.versionBuild = "1.1.0";
        fields.pluginVersion = "7.27.4";
        fields.statsUrl = server->url("/stats");
        fields.channelUrl = server->url("/channel_self");
        updater->setServerFields(fields);
        return *server;
    }

    // Gives the path and creates nothing; a test that writes files there by hand makes the folders
    // first.
    fs::path releaseFolder(const std::string& version) const { return publish.path() / "bundles" / version; }

    // An archive release whose index.html names its version; its checksum.
    std::string publishArchive(const std::string& version, const std::string& sessionKeyMember = "")
    {
        // The session key member is raw JSON text that brings its own leading comma, as in the
        // calls that pass one. Publishing a version a second time rewrites that release in its
        // place.
        return testing_support::publishArchiveRelease(publish.path(), version, sessionKeyMember);
    }

    // Replaces the whole file, so the text must list every channel the test still wants.
    void publishChannels(const std::string& json) { writeFileText(publish.path() / "channels.json", json); }

    // keelson-bundle run on the publish folder as a studio runs it; its standard output.
    std::string bundleTool(std::vector<std::string> arguments)
    {
        // The arguments come in by value, so the program's path can be put in front without
        // touching the caller's list.
        arguments.insert(arguments.begin(), KEELSON_BUNDLE_PROGRAM);
        const testing_support::ProgramRun run = testing_support::runProgram(arguments);
        // A failed run is reported with its arguments and standard error, but the test goes on, so
        // later failures in the same test may be mere consequences of this one.
        EXPECT_EQ(run.exitStatus, 0) << testing::PrintToString(arguments) << ": " << run.err;
        return run.out;
    }

    // A one-page game of that version packed into the publish folder.
    void packWithTool(const std::string& version, const std::vector<std::string>& options = {})
    {
        // The game's source lies in the package's temporary folder, outside the publish folder, so
        // what the server sees there comes from the tool. The version in the folder name keeps
        // several packed games apart.
        const fs::path game = package.path() / ("game-" + version);
        fs::create_directories(game);
        writeFileText(game / "index.html", "<p>" + version + "</p>");
        std::vector<std::string> arguments{"pack",  game.string(), "--version",
                                           version, "--publish",   publish.path().string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        bundleTool(arguments);
    }

    // The device's native build (version_code) and the version of its builtin
    // bundle, which it runs (version_build).
    void runOnDevice(const std::string& deviceIdentity, const std::string& nativeBuild, const std::string& builtin)
    {
        // Changes who the device is and what it claims to run while the server and its URLs stay.
        // Since startServer sets the identity and version_build again, this call belongs after it.
        tidewell::UpdateServerFields fields = updater->serverFields();
        fields.deviceID = deviceIdentity;
        fields.versionCode = nativeBuild;
        fields.versionBuild = builtin;
        updater->setServerFields(fields);
    }

    // Asks until the offer is this version with this session key, within the
    // patience: a change of the publish folder reaches a running server after its
    // next check of the folder.
    AppVersion offerOnce(const std::string& version, const std::optional<std::string>& sessionKey = std::nullopt)
    {
        // The deadline uses the steady clock, so a change of the system's time cannot stretch or
        // cut the wait.
        const auto end = std::chrono::steady_clock::now() + testing_support::patience;
        AppVersion offer = getLatest();
        // Both members are compared because a release rewritten in its place keeps its version:
        // going from 1.0.0 without a key to 1.0.0 with one shows in the session key alone.
        while ((offer.version != version || offer.sessionKey != sessionKey) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            offer = getLatest();
        }
        // On a timeout this is the last offer received, not an exception, so the caller's own
        // expectations fail and print what the server really answered.
        return offer;
    }

    // Without a channel the server falls back on the device's own choice or the default channel.
    // The server pointer is read at the time of the call, so after a restart the check goes to the
    // new process.
    AppVersion getLatest(const std::optional<std::string>& channel = std::nullopt)
    {
        // The check waits for the network, so it runs on a worker through offMain and the main
        // thread stays free to run its loop.
        return offMain([&] { return updater->getLatest(server->url("/updates"), channel); });
    }

    // Runs a blocking updater call on another thread and returns its value. The call must return
    // something, as the result is dereferenced; a void call does not fit here.
    template <typename Call>
    auto offMain(Call call) -> decltype(call())
    {
        testing_support::OffMainCall<decltype(call())> running(call);
        running.finish();
        // No result after finish means the call ended by an exception. Throwing again on the
        // test's thread makes that a failure of this test with no need for a check at each caller.
        if (!running.result())
            throw std::runtime_error("the call threw");
        return *running.result();
    }

    // Every row of the query on the server's database, NULL as "NULL".
    Rows rows(const std::string& query) const
    {
        return testing_support::sqliteRows(publish.path() / "server.sqlite", query);
    }

    // Makes a fresh client per call for requests the updater would not send itself, such as odd
    // paths, headers or bodies.
    httplib::Client client() const
    {
        httplib::Client client("127.0.0.1", server->port());
        // Without this the client would encode the path again, and paths such as
        // /bundles/%2e%2e/secret.txt or bundle.zip%00.txt would not reach the server as the tests
        // spell them.
        client.set_url_encode(false);
        return client;
    }

    // Members are destroyed from the bottom up: first the updater, then the server, then defaults
    // and the folders. Keep the folders at the top, or they would be deleted while the server
    // process and the updater still use files in them.
    testing_support::TemporaryDirectory package;
    testing_support::TemporaryDirectory data;
    testing_support::TemporaryDirectory publish;
    // Takes its path from data, so it must stay declared below it: members are initialised in the
    // order of their declaration.
    platform::UserDefaults defaults{data.path() / "defaults.json"};
    std::shared_ptr<tidewell::Logger> logger =
        std::make_shared<tidewell::Logger>(std::string(tidewell::Logger::updaterTag));
    std::unique_ptr<KeelsonUpdateServerProcess> server;
    // Goes before the server: its statistics may still be on the way.
    std::unique_ptr<tidewell::TidewellUpdater> updater;
};

// Follows one update from the first check to the installed bundle, then checks again as the
// updated device.
TEST_F(KeelsonUpdateServer, TheLatestArchiveIsOfferedDownloadedAndThenAnsweredAsCurrent)
{
    publishArchive("1.9.0");
    const std::string checksum = publishArchive("1.10.0"); // above 1.9.0 as a version, below it as text
    startServer();

    AppVersion offer = getLatest();
    EXPECT_EQ(offer.version, "1.10.0");
    EXPECT_EQ(offer.url, server->url("/bundles/1.10.0/bundle.zip"));
    EXPECT_EQ(offer.checksum, checksum);
    EXPECT_EQ(offer.error, std::nullopt);
    EXPECT_EQ(offer.message, std::nullopt);
    // The device runs 1.1.0 and is offered 1.10.0. Both have major version 1, so the answer
    // carries no major flag.
    EXPECT_EQ(offer.major, std::nullopt); // 1.1.0 runs: the same major version

    tidewell::BundleInfo bundle = offMain([&] { return updater->download(offer.url, offer.version, ""); });
    EXPECT_EQ(bundle.getChecksum(), checksum);
    // An assertion, because the lines below read the bundle's folder and the current bundle's
    // name, which mean nothing if the switch failed.
    ASSERT_TRUE(updater->set(bundle.getId()));
    EXPECT_EQ(readFileText(*updater->getBundleDirectory(bundle.getId()) / "index.html"), "<p>1.10.0</p>");

    // Asked again, the server offers the same release: the device sees it runs it.
    AppVersion again = getLatest();
    // The server does not answer "up to date" in words. It repeats the release, and the device
    // recognises it by comparing the offered version with the name of its current bundle, so
    // neither an error nor a message may come along.
    EXPECT_EQ(again.version, updater->getCurrentBundle().getVersionName());
    EXPECT_EQ(again.error, std::nullopt);
    EXPECT_EQ(again.message, std::nullopt);
}

TEST_F(KeelsonUpdateServer, AnInterruptedDownloadResumesFromTheBytesTheDeviceHolds)
{
    const std::string checksum = publishArchive("2.0.0");
    startServer();
    const std::string archive = readFileText(releaseFolder("2.0.0") / "bundle.zip");
    // What an earlier transfer of this version left behind.
    fs::create_directories(updater->partialDownloadFile().parent_path());
    // Exactly the first half of the real archive, so the transfer has to ask for the second half.
    // One byte lost or sent twice at the seam would change the checksum compared at the end.
    writeFileText(updater->partialDownloadFile(), archive.substr(0, archive.size() / 2));
    // The marker names the version the partial file belongs to. It must match the offered version
    // for the held bytes to be of use.
    writeFileText(updater->downloadMarkerFile(), "2.0.0");

    AppVersion offer = getLatest();
    tidewell::BundleInfo bundle = offMain([&] { return updater->download(offer.url, offer.version, ""); });

    // Status 206 in the server's log shows that part of the file was asked for and sent. The
    // checksum alone would also pass if the device had thrown its half away and fetched the whole
    // archive again.
    EXPECT_TRUE(server->waitForOutput("GET /bundles/2.0.0/bundle.zip 206 ")) << server->output();
    EXPECT_EQ(bundle.getChecksum(), checksum); // the rest joined the first half exactly
}

TEST_F(KeelsonUpdateServer, EachChannelRuleDecidesTheOffer)
{
    publishArchive("1.0.0");
    publishArchive("1.1.0");
    publishArchive("2.0.0");
    // The device runs 1.1.0, so beta's pinned 1.0.0 is a step back and is offered all the same.
    // Channel ghost names a version with no release in the folder, which the server reports as an
    // error and does not replace with another release.
    publishChannels(R"({"default": "production", "channels": [
        {"id": "production", "public": true, "version": "latest"},
        {"id": "beta", "public": true, "version": "1.0.0"},
        {"id": "classic", "public": true, "version": "builtin"},
        {"id": "ghost", "public": true, "version": "3.0.0"}]})");
    startServer();

    // One check by the device and the answer it should get; the url, breaking and message members
    // are derived from these in the loop.
    struct Case {
        std::optional<std::string> channel; // what getLatest asks for by default
        std::string version;
        std::optional<std::string> error;
        std::optional<bool> major;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "2.0.0", std::nullopt, true}, // above the running 1.1.0's major
        {"beta", "1.0.0", std::nullopt, std::nullopt},
        {"classic", "builtin", std::nullopt, std::nullopt},
        {"ghost", "", "version_not_found", std::nullopt},
        {"unknown", "2.0.0", std::nullopt, true}, // no such channel: the default one
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.channel.value_or("(no channel)"));
        AppVersion offer = getLatest(expected.channel);
        EXPECT_EQ(offer.version, expected.version);
        EXPECT_EQ(offer.error, expected.error);
        EXPECT_EQ(offer.major, expected.major);
        // The two flags travel together: an offer of 2.0.0 to a device on 1.1.0 sets both, the
        // other offers set neither.
        EXPECT_EQ(offer.breaking, expected.major);
        EXPECT_EQ(offer.message.has_value(), expected.error.has_value());
        // "builtin" tells the device to go back to the bundle inside the app, so there is nothing
        // to download and no URL, just as with a refusal. Unlike a refusal it has no message.
        const bool offersABundle = expected.version != "builtin" && !expected.error;
        EXPECT_EQ(!offer.url.empty(), offersABundle);
    }
}

TEST_F(KeelsonUpdateServer, ProductionTakesNoPreReleaseAndNoDeviceIsOfferedLessThanItRuns)
{
    // A folder as keelson-bundle makes it: production from the first pack, a beta
    // channel on its pre-release, and a newer release whose release.json broke.
    packWithTool("1.9.0");
    packWithTool("1.10.0");
    packWithTool("2.0.0-beta.1");
    bundleTool({"channel", publish.path().string(), "beta", "--version", "2.0.0-beta.1", "--public"});
    packWithTool("1.11.0");
    // JSON that stops after a comma, written over a properly packed release. The archive is still
    // in the folder, but the server must leave 1.11.0 out as a whole, so production's highest
    // release stays 1.10.0.
    writeFileText(releaseFolder("1.11.0") / "release.json", "{\"version\": \"1.11.0\", ");
    startServer();

    struct Case {
        std::optional<std::string> channel;
        std::string builtin; // the version the device runs
        std::string version;
        std::optional<std::string> error;
    };
    // Production's best is 1.10.0: the beta is a pre-release and 1.11.0 is left out. A device on
    // 1.11.0 or 2.0.0-beta.1 is already above that, so it gets no_newer_version. The beta channel
    // names its version, and so answers 2.0.0-beta.1 even to a device on 2.0.0.
    const std::vector<Case> cases = {
        {std::nullopt, "1.1.0", "1.10.0", std::nullopt},  {"beta", "1.1.0", "2.0.0-beta.1", std::nullopt},
        {"beta", "2.0.0", "2.0.0-beta.1", std::nullopt}, // a channel that names a version rolls back
        {std::nullopt, "1.11.0", "", "no_newer_version"}, {std::nullopt, "2.0.0-beta.1", "", "no_newer_version"},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.channel.value_or("production") + " on " + expected.builtin);
        runOnDevice(deviceId, "417", expected.builtin);
        AppVersion offer = getLatest(expected.channel);
        EXPECT_EQ(offer.version, expected.version);
        EXPECT_EQ(offer.error, expected.error);
    }
    // A dropped release is named in the log with its reason, which is how whoever publishes learns
    // why it is not offered.
    EXPECT_TRUE(server->waitForOutput("publish folder: bundles/1.11.0/release.json is not a JSON object; left out"))
        << server->output();

    // A player who took the beta and then asks production keeps the beta.
    runOnDevice(deviceId, "417", "1.1.0");
    AppVersion beta = getLatest("beta");
    tidewell::BundleInfo bundle = offMain([&] { return updater->download(beta.url, beta.version, ""); });
    ASSERT_TRUE(updater->set(bundle.getId()));
    // The device now runs 2.0.0-beta.1 as a downloaded bundle while production's best is 1.10.0.
    // The server repeats the running version with no error. In the table above the same version
    // was the builtin bundle, and the answer was no_newer_version.
    AppVersion onProduction = getLatest();
    EXPECT_EQ(onProduction.version, updater->getCurrentBundle().getVersionName());
    EXPECT_EQ(onProduction.error, std::nullopt);
}

TEST_F(KeelsonUpdateServer, AChannelWithoutAutomaticMajorUpgradesAnnouncesThemInsteadOfOfferingThem)
{
    const std::string checksum = publishArchive("2.0.0");
    const std::string pinnedChecksum = publishArchive("1.9.0");
    publishChannels(R"({"default": "production", "channels": [
        {"id": "production", "version": "latest"},
        {"id": "held", "version": "latest", "disable_auto_update_to_major": true},
        {"id": "held-pinned", "version": "1.9.0", "disable_auto_update_to_major": true}]})");
    startServer();

    // Builds the full expected answer, since whole objects are compared below: a member too many
    // fails as surely as a missing one. For a major upgrade both major and breaking are added;
    // otherwise neither appears, not even as false.
    const auto offered = [&](const std::string& version, const std::string& sum, bool major) {
        keelson::JSObject answer{
            {"version", version}, {"url", server->url("/bundles/" + version + "/bundle.zip")}, {"checksum", sum}};
        if (major) {
            answer.set("major", true);
            answer.set("breaking", true);
        }
        return answer;
    };
    // The announcement names the version but has neither url nor checksum, so the device has
    // nothing it could download.
    const keelson::JSObject announced{
        {"version", "2.0.0"},
        {"message", "Major upgrade to 2.0.0 is available; it is not installed automatically"},
        {"major", true},
        {"breaking", true}};
    struct Case {
        std::string channel;
        std::string versionName; // what the device runs; "builtin" runs version_build 1.0.0
        keelson::JSObject answer;
    };
    // The major version compared comes from version_name, or from version_build when the name is
    // "builtin": 1.0.0 against 2.0.0 is an upgrade to hold back. The held-pinned channel offers
    // 1.9.0 to a device on 1.1.0, the same major version, so its switch has no effect.
    const std::vector<Case> cases = {
        {"production", "1.1.0", offered("2.0.0", checksum, true)}, // the default: offered all the same
        {"held", "1.1.0", announced},
        {"held", "builtin", announced},
        {"held", "2.0.0", offered("2.0.0", checksum, false)}, // the same major: the device sees it is current
        {"held", "nightly", offered("2.0.0", checksum, false)}, // no semantic version: no major to compare
        {"held-pinned", "1.1.0", offered("1.9.0", pinnedChecksum, false)},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.channel + " from " + expected.versionName);
        // The record is written by hand so that version_name can be any text, "nightly" included,
        // without installing such a bundle. The channel goes in as defaultChannel.
        const std::string record = R"({"app_id": ")" + appId + R"(", "device_id": ")" + deviceId +
            R"(", "version_name": ")" + expected.versionName + R"(", "version_build": "1.0.0", "defaultChannel": ")" +
            expected.channel + "\"}";
        auto answer = client().Post("/updates", record, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        auto body = keelson::parseJSON(answer->body);
        ASSERT_TRUE(body && body->as<keelson::JSObject>()) << answer->body;
        // The raw body is compared, not a decoded AppVersion, so that unexpected members show.
        EXPECT_EQ(*body->as<keelson::JSObject>(), expected.answer) << answer->body;
    }
}

TEST_F(KeelsonUpdateServer, RefusalsAre2xxAnswersWithAnErrorAndAMessage)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool published;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"another app", {"--app-id", "com.example.other"}, true, "unknown_app_id"},
        {"nothing published", {}, false, "no_release"},
    };
    for (const Case& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        // Starts each case with no releases, so that the second one really has nothing published
        // after the first published 1.0.0.
        fs::remove_all(publish.path() / "bundles");
        if (refusal.published)
            publishArchive("1.0.0");
        startServer(refusal.options);
        AppVersion offer = getLatest();
        // An HTTP error would reach the caller as response_error, as the 429 does in the rate
        // limit test. Seeing the server's own code here shows that the refusal came in an ordinary
        // answer.
        EXPECT_EQ(offer.error, refusal.error);
        EXPECT_THAT(offer.message.value_or(""), Not(testing::IsEmpty()));
        EXPECT_EQ(offer.version, "");
        EXPECT_EQ(offer.url, "");
    }
}

TEST_F(KeelsonUpdateServer, ABodyThatIsNoDeviceRecordIsABadRequest)
{
    startServer();
    struct Case {
        const char* method;
        const char* path;
        const char* body;
    };
    // The bodies fail in different ways: JSON cut short, a member of the wrong type (is_prod as
    // text), an array where an object belongs, and a well-formed record that lacks the device id
    // the lookup needs.
    const std::vector<Case> cases = {
        {"POST", "/updates", "{"},
        {"POST", "/stats", R"({"is_prod": "yes"})"},
        {"POST", "/channel_self", "[]"},
        {"PUT", "/channel_self", R"({"app_id": "com.example.tide"})"}, // no device to look up
    };
    for (const Case& request : cases) {
        SCOPED_TRACE(std::string(request.method) + " " + request.path + " " + request.body);
        httplib::Client http = client();
        auto answer = std::string(request.method) == "PUT" ? http.Put(request.path, request.body, "application/json")
                                                           : http.Post(request.path, request.body, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        EXPECT_THAT(answer->body, HasSubstr(R"("error":"invalid_request")"));
    }
    // The refused statistics body must not leave a row behind, not even a partial one.
    EXPECT_EQ(rows("SELECT count(*) FROM stats"), (Rows{{"0"}}));
}

TEST_F(KeelsonUpdateServer, ChannelsAreChosenReadListedAndForgottenInTheDatabase)
{
    publishArchive("1.0.0");
    publishArchive("2.0.0");
    // Production names no version and ends up offering 2.0.0, so a channel without one follows the
    // latest release. Internal is neither public nor open to self-assignment, which the refusal
    // and the list below rely on.
    publishChannels(R"({"default": "production", "channels": [
        {"id": "production", "name": "Production", "public": true, "allow_self_set": true},
        {"id": "beta", "name": "Beta", "public": true, "allow_self_set": true, "version": "1.0.0"},
        {"id": "internal", "name": "Internal", "version": "builtin"}]})");
    startServer();
    const std::string rowQuery = "SELECT device_id, app_id, channel FROM channel_devices";

    tidewell::GetChannel before = offMain([&] { return updater->getChannel(); });
    // No row exists for the device yet, so the server answers with the default channel and says so
    // in the status. After a choice the status becomes "self".
    EXPECT_EQ(before.channel, "production");
    EXPECT_EQ(before.status, "default");
    EXPECT_EQ(before.error, "");

    tidewell::SetChannel set = offMain([&] { return updater->setChannel("beta"); });
    EXPECT_EQ(set.status, "ok");
    EXPECT_EQ(set.error, "");
    // The choice is one row holding device, app and channel. Reading the database directly shows
    // that the server stored it, and not just that it answered well.
    EXPECT_EQ(rows(rowQuery), (Rows{{deviceId, appId, "beta"}}));
    tidewell::GetChannel chosen = offMain([&] { return updater->getChannel(); });
    EXPECT_EQ(chosen.channel, "beta");
    EXPECT_EQ(chosen.status, "self");
    EXPECT_TRUE(chosen.allowSet);
    // This check names no channel, yet beta's 1.0.0 comes back and not 2.0.0: the stored row is
    // consulted before the default channel.
    EXPECT_EQ(getLatest().version, "1.0.0"); // the device's own channel decides its offer

    // Refused choices leave the row as it was.
    EXPECT_EQ(offMain([&] { return updater->setChannel("internal"); }).error, "channel_not_allowed");
    // The two refusals are told apart: internal exists but may not be chosen by a device, nightly
    // does not exist.
    EXPECT_EQ(offMain([&] { return updater->setChannel("nightly"); }).error, "channel_not_found");
    EXPECT_EQ(rows(rowQuery), (Rows{{deviceId, appId, "beta"}}));

    tidewell::ListChannels list = offMain([&] { return updater->listChannels(); });
    EXPECT_EQ(list.error, "");
    // Internal is missing because it is not public. Whole objects are compared, so beta's pinned
    // version must not show up in the list either.
    EXPECT_THAT(
        list.channels,
        ElementsAre(
            keelson::JSObject{{"id", "production"}, {"name", "Production"}, {"public", true}, {"allow_self_set", true}},
            keelson::JSObject{{"id", "beta"}, {"name", "Beta"}, {"public", true}, {"allow_self_set", true}}));

    // Forgetting the choice deletes the row instead of writing the default into it, so the device
    // follows the default channel again, even if that is changed later.
    EXPECT_EQ(offMain([&] { return updater->unsetChannel(); }).status, "ok");
    EXPECT_EQ(rows(rowQuery), Rows{});
    EXPECT_EQ(offMain([&] { return updater->getChannel(); }).status, "default");
    EXPECT_EQ(getLatest().version, "2.0.0");
}

TEST_F(KeelsonUpdateServer, StatisticsArriveAsRows)
{
    startServer();
    updater->sendStats("set", "1.2.0", "1.0.0");
    // Sent without versions: the row then carries the name of the running bundle, "builtin", and
    // an empty old version.
    updater->sendStats("download_zip_start");

    // Ordered by id, so the rows can be compared in the order in which they were stored.
    const std::string query = "SELECT device_id, app_id, action, version_name, old_version_name, version_build,"
                              " plugin_version, custom_id, is_prod, is_emulator, platform FROM stats ORDER BY id";
    // sendStats does not wait for the server, so the main loop is run until both rows are there,
    // for 30 seconds at most. An assertion, since comparing rows that have not arrived would only
    // add noise.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return rows(query).size() == 2; }, std::chrono::seconds(30)))
        << server->output();
    EXPECT_EQ(
        rows(query),
        (Rows{{deviceId, appId, "set", "1.2.0", "1.0.0", "1.1.0", "7.27.4", "player-7", "1", "0", "ios"},
              {deviceId, appId, "download_zip_start", "builtin", "", "1.1.0", "7.27.4", "player-7", "1", "0", "ios"}}));
    // received_at is the server's UTC time, ISO 8601.
    for (const auto& row : rows("SELECT received_at FROM stats"))
        EXPECT_THAT(row[0], testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z"));
}

TEST_F(KeelsonUpdateServer, ADeviceOverTheRateIsAnswered429AndStopsItsChannelCalls)
{
    // A small limit, so that the fourth call is already over it.
    startServer({"--rate-limit", "3"});
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(offMain([&] { return updater->getChannel(); }).status, "default") << call;

    EXPECT_EQ(offMain([&] { return updater->getChannel(); }).error, "rate_limit_exceeded");
    // The flag is asked of the class and not of this updater: it is what keeps the later channel
    // calls from leaving the device.
    EXPECT_TRUE(tidewell::TidewellUpdater::rateLimitExceeded());
    // The device reports the limit once; the server refuses that too.
    EXPECT_TRUE(server->waitForOutput("POST /stats 429 device=" + deviceId)) << server->output();

    // From now on the device's channel calls stay home; its update check still goes
    // out, and the server refuses it.
    EXPECT_EQ(offMain([&] { return updater->setChannel("production"); }).error, "rate_limit_exceeded");
    // The update check has no code of its own for a 429: the HTTP error comes back as
    // response_error, while channel calls report rate_limit_exceeded.
    EXPECT_EQ(getLatest().error, "response_error");
    EXPECT_TRUE(server->waitForOutput("POST /updates 429 device=" + deviceId));
    // Three answered calls and the refused fourth make 4. The setChannel above failed inside the
    // device; had it gone out, the count would be 5. The count is taken before the direct requests
    // below add lines of their own.
    EXPECT_EQ(server->occurrences(" /channel_self "), 4u) << server->output();

    // Requests without a device in their body count by address, answered "{}".
    std::vector<int> statuses;
    std::string lastBody;
    // Although the device has used up its share, these calls start from zero, because without a
    // device id they are counted under the address: three pass, the fourth is refused.
    for (int call = 0; call < 4; ++call) {
        auto answer = client().Get("/channel_self?app_id=com.example.tide&platform=ios");
        ASSERT_TRUE(answer);
        statuses.push_back(answer->status);
        lastBody = answer->body;
    }
    EXPECT_THAT(statuses, ElementsAre(200, 200, 200, 429));
    EXPECT_EQ(lastBody, "{}");
    auto refused = client().Get("/channel_self?app_id=com.example.tide&platform=ios");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    // Retry-After is in seconds, so the client is told to come back after a minute.
    EXPECT_EQ(refused->get_header_value("Retry-After"), "60");
}

TEST_F(KeelsonUpdateServer, AManifestReleasePublishedWhileRunningIsBuiltFileByFile)
{
    // Started on an empty publish folder, so the release below can only come from a later look at
    // the folder.
    startServer();
    const fs::path files = releaseFolder("3.0.0") / "files";
    fs::create_directories(files / "js");
    writeFileText(files / "index.html", "<script src=js/game.js></script>");
    writeFileText(files / "js" / "game.js", "start();");
    std::string manifest;
    for (const std::string name : {"index.html", "js/game.js"}) {
        // A comma goes before every entry but the first. The hash is taken from the file as
        // published, because the device checks what it downloads against it; the URLs are absolute
        // here, unlike in the next test.
        manifest += std::string(manifest.empty() ? "" : ",") + R"({"file_name": ")" + name + R"(", "file_hash": ")" +
            tidewell::CryptoCipher::calcChecksum(files / name, *logger) + R"(", "download_url": ")" +
            server->url("/bundles/3.0.0/files/" + name) + "\"}";
    }
    // Written after the files it lists. With release.json first, the running server could offer
    // the release while some of its files were not there yet.
    writeFileText(releaseFolder("3.0.0") / "release.json", R"({"version": "3.0.0", "manifest": [)" + manifest + "]}");

    AppVersion offer = offerOnce("3.0.0");
    EXPECT_EQ(offer.version, "3.0.0");
    // An assertion, because the manifest is dereferenced right below and in the download.
    ASSERT_TRUE(offer.manifest);
    EXPECT_EQ(offer.manifest->size(), 2u);
    // The device refuses an offer without a URL before it looks at a manifest.
    EXPECT_TRUE(platform::Url::parse(offer.url)) << offer.url;

    tidewell::BundleInfo bundle = offMain(
        [&] { return updater->downloadManifest(*offer.manifest, offer.version, offer.sessionKey.value_or("")); });
    const fs::path folder = *updater->getBundleDirectory(bundle.getId());
    EXPECT_EQ(readFileText(folder / "index.html"), "<script src=js/game.js></script>");
    // The nested file shows that the folder in file_name is recreated in the bundle and not
    // flattened.
    EXPECT_EQ(readFileText(folder / "js" / "game.js"), "start();");
}

// A manifest published without --base-url names its files relative to the release:
// each server on the folder answers them as URLs of the host the device asked.
TEST_F(KeelsonUpdateServer, OnePublishFolderOnTwoPortsPointsEachDeviceAtTheServerItAsked)
{
    const fs::path game = package.path() / "game";
    fs::create_directories(game / "js");
    writeFileText(game / "index.html", "<script src=js/game.js></script>");
    writeFileText(game / "js" / "game.js", "start();");
    bundleTool({"manifest", game.string(), "--version", "3.0.0", "--publish", publish.path().string()});
    startServer();
    // The second server shares the publish folder but gets a database of its own, as the first
    // keeps server.sqlite inside that folder.
    KeelsonUpdateServerProcess other(
        {"--publish", publish.path().string(), "--db", (data.path() / "other.sqlite").string()});

    // A set, since the order of the entries does not matter here. An offer without a manifest
    // gives an empty set and fails the comparison instead of crashing.
    const auto fileUrls = [](const AppVersion& offer) {
        std::set<std::string> urls;
        for (const tidewell::ManifestEntry& entry : offer.manifest.value_or(std::vector<tidewell::ManifestEntry>{}))
            urls.insert(entry.download_url.value_or(""));
        return urls;
    };
    const std::set<std::string> expected{other.url("/bundles/3.0.0/files/index.html"),
                                         other.url("/bundles/3.0.0/files/js/game.js")};
    // Calls the updater directly because the getLatest helper asks the fixture's own server.
    const AppVersion offer = offMain([&] { return updater->getLatest(other.url("/updates"), std::nullopt); });
    ASSERT_TRUE(offer.manifest) << other.output();
    EXPECT_EQ(fileUrls(offer), expected);
    EXPECT_EQ(fileUrls(getLatest()),
              (std::set<std::string>{server->url("/bundles/3.0.0/files/index.html"),
                                     server->url("/bundles/3.0.0/files/js/game.js")}));

    // With the first server gone, the files come from the one the device asked.
    server->stop(SIGTERM);
    // The offer came from the second server and the first is now stopped, so one URL pointing at
    // the first would make this download fail.
    tidewell::BundleInfo bundle = offMain(
        [&] { return updater->downloadManifest(*offer.manifest, offer.version, offer.sessionKey.value_or("")); });
    EXPECT_EQ(bundle.status(), tidewell::BundleStatus::PENDING);
    const fs::path folder = *updater->getBundleDirectory(bundle.getId());
    EXPECT_EQ(readFileText(folder / "index.html"), "<script src=js/game.js></script>");
    EXPECT_EQ(readFileText(folder / "js" / "game.js"), "start();");
    EXPECT_TRUE(other.waitForOutput("GET /bundles/3.0.0/files/js/game.js 200")) << other.output();
}

// The Host header builds URLs only when it is a plain host, and never over --public-url;
// URLs a release stores as absolute (a CDN's, or published so before) stay as they are.
TEST_F(KeelsonUpdateServer, FileUrlsFollowThePublicUrlOrAPlainHostHeader)
{
    // The release has one file stored relative to its folder and one with an absolute URL, so a
    // single answer shows both treatments.
    const fs::path files = releaseFolder("3.0.0") / "files";
    fs::create_directories(files);
    writeFileText(files / "index.html", "<p>3.0.0</p>");
    writeFileText(files / "logo.svg", "<svg/>");
    const std::string indexHash = tidewell::CryptoCipher::calcChecksum(files / "index.html", *logger);
    const std::string logoHash = tidewell::CryptoCipher::calcChecksum(files / "logo.svg", *logger);
    writeFileText(releaseFolder("3.0.0") / "release.json",
                  R"({"version": "3.0.0", "manifest": [{"file_name": "index.html", "file_hash": ")" + indexHash +
                      R"(", "download_url": "files/index.html"}, {"file_name": "logo.svg", "file_hash": ")" + logoHash +
                      R"(", "download_url": "https://cdn.example/game/logo.svg"}]})");
    // One way of asking and the base URL its answer must be built on.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string host;
        std::string base; // "" for the server's own address
    };
    const std::vector<Case> cases = {
        {"a host and port", {}, "game.example:8443", "http://game.example:8443"},
        {"an IPv6 address", {}, "[::1]:8080", "http://[::1]:8080"},
        {"a host with a path", {}, "evil.example/steal?", ""},
        {"a host with a user", {}, "user@evil.example", ""},
        {"the public URL given",
         {"--public-url", "https://updates.example/v1/"},
         "game.example:8443",
         "https://updates.example/v1"},
    };
    for (const Case& request : cases) {
        SCOPED_TRACE(request.name);
        startServer(request.options);
        auto answer =
            client().Post("/updates", {{"Host", request.host}},
                          R"({"app_id": "com.example.tide", "device_id": ")" + deviceId + R"("})", "application/json");
        ASSERT_TRUE(answer);
        auto decoded = tidewell::AppVersionDec::decode(answer->body);
        ASSERT_TRUE(decoded && decoded->manifest) << answer->body;
        // Read after the start of this case's server, since each process has its own address.
        const std::string base = request.base.empty() ? server->baseUrl() : request.base;
        // A manifest release has no single archive, so its URL is the folder its files lie in.
        EXPECT_EQ(decoded->url, base + "/bundles/3.0.0/files/");
        ASSERT_EQ(decoded->manifest->size(), 2u);
        // Entries are looked up by position: the answer keeps the order of release.json.
        EXPECT_EQ((*decoded->manifest)[0].download_url, base + "/bundles/3.0.0/files/index.html");
        EXPECT_EQ((*decoded->manifest)[1].download_url, "https://cdn.example/game/logo.svg");
    }
}

TEST_F(KeelsonUpdateServer, ChangesToThePublishFolderReachTheRunningServer)
{
    // One change of the folder and the offer that must follow from it.
    struct Step {
        const char* change;
        std::function<void()> make;
        std::string offered;
        std::optional<std::string> sessionKey;
    };
    // The functions are stored here and run later in the loop, against the folder as it is at that
    // moment.
    struct Case {
        const char* name;
        std::function<void()> publishFirst;
        std::vector<Step> steps;
    };
    // Each case first moves the offer up from 1.0.0 to 2.0.0 by a new release, then back to 1.0.0
    // by pinning the channel, so every step gives an answer different from the one before it. The
    // last step of the second case changes nothing but the session key.
    const std::vector<Case> cases = {
        {"written by keelson-bundle",
         [&] { packWithTool("1.0.0"); },
         {{"a release packed", [&] { packWithTool("2.0.0"); }, "2.0.0", std::nullopt},
          {"the channel pinned",
           [&] {
               bundleTool({"channel", publish.path().string(), "production", "--version", "1.0.0"});
           },
           "1.0.0", std::nullopt}}},
        // As an older keelson-bundle or a hand leaves it: no publish.generation.
        {"written by hand",
         [&] { publishArchive("1.0.0"); },
         {{"a release written", [&] { publishArchive("2.0.0"); }, "2.0.0", std::nullopt},
          {"channels.json written",
           [&] {
               publishChannels(R"({"default": "production", "channels": [{"id": "production", "version": "1.0.0"}]})");
           },
           "1.0.0", std::nullopt},
          {"a release.json rewritten in its place", [&] { publishArchive("1.0.0", R"(, "session_key": "aXY=:a2V5")"); },
           "1.0.0", "aXY=:a2V5"}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The server goes before its folder does, because its database lies in there. The folder
        // is then made anew, so nothing from the earlier case is left for the next server to find.
        server.reset();
        fs::remove_all(publish.path());
        fs::create_directories(publish.path());
        test.publishFirst();
        startServer();
        // Must follow startServer, which sets version_build to 1.1.0. Left at that, the device
        // would be above 1.0.0 and the latest rule would refuse it.
        runOnDevice(deviceId, "417", "0.9.0"); // below every release: "latest" offers none below what runs
        // Settles the starting point: the server has read the first release before the changes
        // begin.
        EXPECT_EQ(getLatest().version, "1.0.0");
        for (const Step& step : test.steps) {
            SCOPED_TRACE(step.change);
            step.make();
            const AppVersion offer = offerOnce(step.offered, step.sessionKey);
            EXPECT_EQ(offer.version, step.offered);
            EXPECT_EQ(offer.sessionKey, step.sessionKey);
        }
    }
}

TEST_F(KeelsonUpdateServer, AReleaseIsOfferedOnlyToNativeBuildsWithinItsRange)
{
    // Three kinds of release: 1.0.0 for all builds, 1.2.0 for builds 400 to 499, and 1.3.0 from
    // 500 up with no upper end.
    packWithTool("1.0.0");
    packWithTool("1.2.0", {"--min-native-build", "400", "--max-native-build", "499"});
    packWithTool("1.3.0", {"--min-native-build", "500"});
    bundleTool({"channel", publish.path().string(), "pinned", "--version", "1.2.0"});
    startServer();

    // The native build decides which releases fit; the running version then decides whether a
    // fitting one is new enough.
    struct Case {
        std::string channel;
        std::string build; // the app's build number, sent as version_code
        std::string runs; // the builtin bundle's version, which the device runs
        std::string offered;
        std::optional<std::string> error;
    };
    // On build 417, 1.3.0 falls out (417 is below 500) and 1.2.0 fits. On build 350 just 1.0.0 is
    // left, which helps a device on 0.9.0 but not one on 1.1.0. The pinned channel has no release
    // to fall back on, so 399 and 500, one step outside the range on either side, are refused.
    const std::vector<Case> cases = {
        {"production", "520", "1.1.0", "1.3.0", std::nullopt},
        {"production", "417", "1.1.0", "1.2.0", std::nullopt}, // the highest release it runs
        {"production", "499", "1.1.0", "1.2.0", std::nullopt}, // a bound belongs to the range
        {"production", "350", "0.9.0", "1.0.0", std::nullopt}, // a release without a range runs anywhere
        {"production", "350", "1.1.0", "", "no_compatible_version"}, // 1.0.0 is older than what it runs
        {"production", "", "0.9.0", "1.0.0", std::nullopt}, // no build: no release with a range
        {"pinned", "400", "1.1.0", "1.2.0", std::nullopt},
        {"pinned", "399", "1.1.0", "", "no_compatible_version"},
        {"pinned", "500", "1.1.0", "", "no_compatible_version"},
        {"pinned", "4.1.7", "1.1.0", "", "no_compatible_version"}, // a build that cannot be compared
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.channel + " on build " + expected.build + " running " + expected.runs);
        runOnDevice(deviceId, expected.build, expected.runs);
        AppVersion offer = getLatest(expected.channel);
        EXPECT_EQ(offer.version, expected.offered);
        EXPECT_EQ(offer.error, expected.error);
        // A refusal leaves the device nothing to install: it keeps what it runs.
        EXPECT_EQ(offer.url.empty(), expected.error.has_value());
        EXPECT_EQ(offer.message.has_value(), expected.error.has_value());
    }
}

// The place a device has in every rollout of a version, as the server computes it.
bool inRolloutByTheRule(const std::string& device, const std::string& version, double percent)
{
    // The version is part of the key, so a device gets a new place for each version. With the
    // device id alone, the same devices would be first in every rollout.
    const std::string key = device + ":" + version;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    std::uint64_t place = 0;
    // The first 8 bytes of the SHA-256 digest, the most significant first, become a whole number
    // from 0 to 2^64 - 1, the device's place.
    for (int index = 0; index < 8; ++index)
        place = place << 8 | digest[index];
    // The device is in when its place lies below that percentage of 2^64: at 10 percent, below
    // about 1.84e18. Raising the percentage raises the bound and moves no place, so nobody drops
    // out. 2^64 itself does not fit a 64-bit integer, hence the comparison in long double; at 100
    // percent every place is below it.
    return static_cast<long double>(place) < std::ldexp(static_cast<long double>(percent) / 100, 64);
}

TEST_F(KeelsonUpdateServer, AStagedRolloutReachesAStableGrowingShareOfDevices)
{
    packWithTool("1.0.0");
    packWithTool("2.0.0");
    const std::string folder = publish.path().string();
    EXPECT_EQ(bundleTool({"channel", folder, "production", "--rollout", "10"}),
              "channel production: version latest, public, self-assign, rollout 10% (default)\n");
    // Several thousand checks follow from one address, so the limit is switched off with 0.
    startServer({"--rate-limit", "0"});

    std::vector<std::string> devices;
    for (int device = 0; device < 2000; ++device) {
        // 24 characters of prefix and 12 digits make 36, plus the closing NUL. Device 7 ends in
        // 000000000007, so the ids, and with them the samples, are the same in every run.
        char id[37];
        std::snprintf(id, sizeof id, "5b1e9c02-7d3a-4f1e-9a2b-%012d", device);
        devices.push_back(id);
    }
    // The devices offered the newest release; the others get the one below it.
    // One worker asks for all of them while the main loop runs.
    const auto admitted = [&](const std::string& newest, const std::string& below) {
        return offMain([&] {
            std::set<std::string> offered;
            for (const std::string& device : devices) {
                // The worker turns the one updater into each device in turn. 0.9.0 is below both
                // releases, so a device left out of the rollout still gets the older one and not a
                // refusal.
                runOnDevice(device, "417", "0.9.0");
                // Calls the updater directly, because this already runs on the worker and the
                // helper would start another one.
                const std::string version = updater->getLatest(server->url("/updates")).version;
                // An expectation and not an assertion: the lambda returns a value, and gtest's
                // assertions need a function that returns void.
                EXPECT_TRUE(version == newest || version == below) << device << " is offered " << version;
                if (version == newest)
                    offered.insert(device);
            }
            return offered;
        });
    };
    const auto byTheRule = [&](const std::string& version, double percent) {
        std::set<std::string> chosen;
        for (const std::string& device : devices)
            if (inRolloutByTheRule(device, version, percent))
                chosen.insert(device);
        return chosen;
    };

    const std::set<std::string> atTen = admitted("2.0.0", "1.0.0");
    EXPECT_EQ(admitted("2.0.0", "1.0.0"), atTen); // a device stays in or out from one check to the next
    // 10 percent of 2000 devices is 200. The bounds leave 50 on either side for an uneven hash,
    // while the comparison with the rule below checks each device exactly.
    EXPECT_GT(atTen.size(), 150u);
    EXPECT_LT(atTen.size(), 250u);
    EXPECT_EQ(atTen, byTheRule("2.0.0", 10));

    bundleTool({"channel", folder, "production", "--rollout", "30"});
    // Waits until the server has taken up the change. Otherwise the first devices would still be
    // judged at 10 percent and the rest at 30.
    ASSERT_TRUE(server->waitForPublication(publish.path())) << server->output();
    const std::set<std::string> atThirty = admitted("2.0.0", "1.0.0");
    // std::includes needs both ranges sorted, which std::set provides. Each device let in at 10
    // percent must still be in at 30.
    EXPECT_TRUE(std::includes(atThirty.begin(), atThirty.end(), atTen.begin(), atTen.end()));
    // 30 percent of 2000 is 600, with 80 to spare on either side.
    EXPECT_GT(atThirty.size(), 520u);
    EXPECT_LT(atThirty.size(), 680u);

    // A device that installed 2.0.0 at 30% stays on it when the rollout goes back to 10%.
    const auto installedEarly = std::find_if(atThirty.begin(), atThirty.end(),
                                             [&](const std::string& device) { return !atTen.contains(device); });
    // An assertion, since the iterator is dereferenced next. This device is in at 30 percent but
    // not at 10, so lowering the rollout puts it outside again.
    ASSERT_NE(installedEarly, atThirty.end());
    runOnDevice(*installedEarly, "417", "0.9.0");
    const AppVersion early = getLatest();
    tidewell::BundleInfo bundle = offMain([&] { return updater->download(early.url, early.version, ""); });
    ASSERT_TRUE(updater->set(bundle.getId()));
    bundleTool({"channel", folder, "production", "--rollout", "10"});
    ASSERT_TRUE(server->waitForPublication(publish.path())) << server->output();
    const AppVersion stays = getLatest();
    // At 10 percent the rule would now leave this device out. Offering it 1.0.0 would be a
    // downgrade, so the server repeats the 2.0.0 that it runs.
    EXPECT_EQ(stays.version, updater->getCurrentBundle().getVersionName()); // the device sees it is current
    EXPECT_EQ(stays.error, std::nullopt);
    EXPECT_EQ(stays.message, std::nullopt);
    // All the simulated devices share this updater, so the installed 2.0.0 must go before the next
    // round, or each of them would report it as the running bundle.
    updater->reset();

    // A new version draws a sample of its own.
    packWithTool("3.0.0");
    ASSERT_TRUE(server->waitForPublication(publish.path())) << server->output();
    // The channel is still at 10 percent, now applied to 3.0.0. Devices outside it get 2.0.0,
    // including those that were outside the rollout of 2.0.0: the share limits the newest release,
    // not the one below it.
    const std::set<std::string> nextAtTen = admitted("3.0.0", "2.0.0");
    EXPECT_EQ(nextAtTen, byTheRule("3.0.0", 10));
    std::vector<std::string> inBoth;
    std::set_intersection(atTen.begin(), atTen.end(), nextAtTen.begin(), nextAtTen.end(), std::back_inserter(inBoth));
    // Independent samples of 10 percent share about a tenth of their devices, some 20 of 200. If
    // the place did not depend on the version, the two sets would be equal.
    EXPECT_LT(inBoth.size(), atTen.size() / 2);

    // A request without a device id is in no partial rollout.
    auto anonymous =
        client().Post("/updates", R"({"version_name": "builtin", "version_build": "0.9.0"})", "application/json");
    ASSERT_TRUE(anonymous);
    // No id means no place to compute, so the server gives the release below the one being rolled
    // out.
    EXPECT_THAT(anonymous->body, HasSubstr(R"("version":"2.0.0")"));
}

TEST_F(KeelsonUpdateServer, BundleFilesAnswerByteRanges)
{
    fs::create_directories(releaseFolder("1.0.0"));
    // Ten bytes whose values equal their positions, so an expected body can be read straight off
    // its range. There is no release.json here: files are served by their path, whether or not
    // they belong to an offered release.
    writeFileText(releaseFolder("1.0.0") / "bundle.zip", "0123456789");
    startServer();
    struct Case {
        std::optional<std::string> range;
        int status;
        std::string body;
        std::string contentRange;
    };
    // The last byte has index 9. An end past it is cut back (7-999 gives 7-9), -3 means the last
    // three bytes, and a start at 10 lies beyond the file, so 416 reports the size alone.
    const std::vector<Case> cases = {
        {std::nullopt, 200, "0123456789", ""},
        {"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=4-", 206, "456789", "bytes 4-9/10"},
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=7-999", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=0-1,5-6", 200, "0123456789", ""}, // several ranges: the whole file
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.range.value_or("(no Range)"));
        httplib::Headers headers;
        if (expected.range)
            headers.emplace("Range", *expected.range);
        auto answer = client().Get("/bundles/1.0.0/bundle.zip", headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, expected.status);
        EXPECT_EQ(answer->body, expected.body);
        EXPECT_EQ(answer->get_header_value("Content-Range"), expected.contentRange);
    }
}

TEST_F(KeelsonUpdateServer, BundleFilesStayInsideTheBundlesFolder)
{
    publishArchive("1.0.0");
    writeFileText(publish.path() / "secret.txt", "SECRET");
    // A link inside bundles that leads back to the publish folder itself. The path
    // /bundles/link/secret.txt contains no "..", so a check of the text alone would let it
    // through; the same goes for the linked file on the next line.
    fs::create_directory_symlink(publish.path(), publish.path() / "bundles" / "link");
    fs::create_symlink(publish.path() / "secret.txt", releaseFolder("1.0.0") / "leak.txt");
    startServer();

    // The ways out are tried as plain and as encoded dots, as an encoded slash, as an absolute
    // path behind a double slash and through links. A folder is refused as well, so there is no
    // listing.
    for (const char* path :
         {"/bundles/../secret.txt", "/bundles/%2e%2e/secret.txt", "/bundles/1.0.0/../../secret.txt",
          "/bundles/link/secret.txt", "/bundles/1.0.0/leak.txt", "/bundles/..%2fsecret.txt", "/bundles//etc/passwd",
          "/bundles/1.0.0/", "/bundles/1.0.0/../1.0.0/bundle.zip"}) { // ".." is refused even when it stays inside
        SCOPED_TRACE(path);
        auto answer = client().Get(path);
        ASSERT_TRUE(answer);
        // Answered as 404, the same as a missing file, so the answer does not tell whether
        // something exists outside the folder.
        EXPECT_EQ(answer->status, 404);
        EXPECT_THAT(answer->body, Not(HasSubstr("SECRET")));
    }
    // The control: a server that refused everything would pass the loop above.
    auto archive = client().Get("/bundles/1.0.0/bundle.zip");
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->status, 200);
}

TEST_F(KeelsonUpdateServer, ItLogsEachRequestWithoutKeysAndStopsCleanlyOnASignal)
{
    publishArchive("2.0.0", R"(, "session_key": "c2VjcmV0LWl2LTE2Ynl0ZQ==:a2V5LW1hdGVyaWFs")");
    // Both signals must lead to the same orderly stop, each tried on a server of its own.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        startServer();
        // The key has to reach the device in the answer, or its absence from the log below would
        // show nothing.
        EXPECT_EQ(getLatest().sessionKey, "c2VjcmV0LWl2LTE2Ynl0ZQ==:a2V5LW1hdGVyaWFs");
        // The line break right after the device id makes sure that nothing more of the request is
        // logged on that line.
        EXPECT_TRUE(server->waitForOutput("POST /updates 200 device=" + deviceId + "\n")) << server->output();

        EXPECT_EQ(server->stop(signal), 0);
        // Read after the process has ended, so the lines written during shutdown are included.
        const std::string log = server->output();
        // The key has two halves around a colon. The start of each is searched for, so a half
        // logged alone or cut short would also be found.
        EXPECT_THAT(log, Not(HasSubstr("c2VjcmV0")));
        EXPECT_THAT(log, Not(HasSubstr("a2V5")));
        // Every line after its UTC time to the millisecond.
        const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z ";
        // regex_match must cover the whole log, so a single line without its time, or a last line
        // without its break, fails it.
        EXPECT_TRUE(std::regex_match(log, std::regex("(" + time + "[^\n]*\n)+"))) << log;
        EXPECT_TRUE(
            std::regex_search(log,
                              std::regex(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                         "\n" + time + "stopped\n$")))
            << log;
    }
}

// Sends the head, then body bytes in 16 KiB pieces (chunked, or as they come),
// until the server answers or bodyBytes went: the answer's status line and head,
// and how much of the body went before it.
struct RawAnswer {
    // Stays empty when the connection failed or no answer came in time. It may also hold the first
    // bytes of the body, as reading stops after the block that contains the blank line.
    std::string head;
    // Counts body bytes in whole pieces, without the framing of the chunks.
    std::size_t bodySent = 0;
};

// Uses a plain socket, because the tests need to know how much of a body had gone out when the
// answer came and must be able to leave a request unfinished.
RawAnswer sendUntilAnswered(int port, const std::string& head, std::size_t bodyBytes, bool chunked)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bounds each wait for the answer to five seconds, so a silent server gives an empty head and
    // a failed expectation, not a test that hangs.
    const timeval patience{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    RawAnswer answer;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return answer;
    }
    ::send(socket, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string piece(16 * 1024, 'x');
    // 4000 is the chunk's length in hexadecimal: 16384 bytes, the size of the piece. The closing
    // chunk of length zero is not sent, so a server that waited for the end of the body would not
    // answer.
    const std::string chunk = "4000\r\n" + piece + "\r\n";
    // The poll has a timeout of zero: it just looks whether an answer or a close has arrived, and
    // sending goes on if not. With bodyBytes at 0 the loop does not run and the head alone is
    // sent.
    for (pollfd ready{socket, POLLIN, 0}; answer.bodySent < bodyBytes && ::poll(&ready, 1, 0) == 0;) {
        const std::string& next = chunked ? chunk : piece;
        // A short or failed send means the server has stopped reading. The answer may already be
        // waiting, so the function goes on to read it. MSG_NOSIGNAL keeps a closed connection from
        // ending the test process with SIGPIPE.
        if (::send(socket, next.data(), next.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(next.size()))
            break;
        answer.bodySent += piece.size();
    }
    char buffer[4096];
    // Reads up to the blank line that ends the head, and also stops when the server closes or the
    // timeout strikes.
    for (ssize_t got;
         answer.head.find("\r\n\r\n") == std::string::npos && (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
        answer.head.append(buffer, static_cast<std::size_t>(got));
    ::close(socket);
    return answer;
}

TEST_F(KeelsonUpdateServer, RequestsOutsideWhatItServesAreRefusedPlainly)
{
    publishArchive("1.0.0");
    publishArchive("2.0.0");
    startServer();

    struct MethodCase {
        std::string method;
        std::string path;
        std::string allow;
    };
    // A known path with the wrong method gets 405 and the methods that do work there, so the
    // client can tell it from a wrong path.
    for (const MethodCase& expected :
         std::vector<MethodCase>{{"GET", "/updates", "POST"},
                                 {"PATCH", "/stats", "POST"},
                                 {"POST", "/bundles/1.0.0/bundle.zip", "GET, HEAD"},
                                 {"OPTIONS", "/channel_self", "DELETE, GET, HEAD, POST, PUT"}}) {
        SCOPED_TRACE(expected.method + " " + expected.path);
        // A request built by hand takes the method as text, so one loop covers GET, PATCH, POST
        // and OPTIONS.
        httplib::Request request;
        request.method = expected.method;
        request.path = expected.path;
        auto answer = client().send(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 405);
        EXPECT_EQ(answer->get_header_value("Allow"), expected.allow);
        EXPECT_THAT(answer->body, HasSubstr(R"("error":"method_not_allowed")"));
    }

    // An encoded NUL would cut the file name short.
    auto cut = client().Get("/bundles/1.0.0/bundle.zip%00.txt");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 400);
    // ZIP archives start with PK, so its absence shows that bundle.zip was not sent under the
    // longer name.
    EXPECT_THAT(cut->body, Not(HasSubstr("PK")));

    // A body past 64 KiB is refused before it is read: announced, at once; chunked,
    // as soon as it passes the limit, long before its 50 MB went.
    const std::string post = "POST /stats HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    // Announces 52428800 bytes, which is 50 MiB, and sends none of them: the 413 can come from the
    // header alone.
    const RawAnswer announced = sendUntilAnswered(server->port(), post + "Content-Length: 52428800\r\n\r\n", 0, false);
    EXPECT_THAT(announced.head, testing::StartsWith("HTTP/1.1 413"));
    const RawAnswer chunked =
        sendUntilAnswered(server->port(), post + "Transfer-Encoding: chunked\r\n\r\n", 50 << 20, true);
    EXPECT_THAT(chunked.head, testing::StartsWith("HTTP/1.1 413"));
    // Far above the limit of 64 KiB, because data already in the socket buffers counts as sent,
    // but far below the 50 MiB on offer.
    EXPECT_LT(chunked.bodySent, 8u << 20);
    // A GET has no use for a body, and a chunked one has no announced length, so it is answered
    // 411 and again not read to its end.
    const RawAnswer chunkedGet = sendUntilAnswered(
        server->port(), "GET /channel_self HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", 50 << 20,
        true);
    EXPECT_THAT(chunkedGet.head, testing::StartsWith("HTTP/1.1 411"));
    EXPECT_LT(chunkedGet.bodySent, 8u << 20);

    // The server still answers devices.
    EXPECT_EQ(getLatest().version, "2.0.0");
    // A second server on its port does not start and take half of its devices.
    EXPECT_THROW(KeelsonUpdateServerProcess({"--publish", publish.path().string()}, server->port()),
                 std::runtime_error);
}

TEST_F(KeelsonUpdateServer, TheCommandLineIsChecked)
{
    // The expected texts are fragments, so the wording around them may change without breaking a
    // case.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out; // on standard output
        std::string err; // the first line on standard error
    };
    const std::string folder = publish.path().string();
    const fs::path shortToken = data.path() / "short-token";
    // Five characters, below the minimum of 16. The file can be read, so the refusal concerns its
    // content and not its absence, which the case before it covers.
    writeFileText(shortToken, "short\n");
    // Status 2 stands for a command line that is wrong in itself, such as a missing option or a
    // number out of range. Status 1 means that the words are right but what they point to is not:
    // a missing folder, or an unusable token file.
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage: keelson-update-server --publish DIR", ""},
        {{}, 2, "", "keelson-update-server: --publish DIR is required"},
        {{"--publish", folder, "--port", "70000"}, 2, "", "--port needs a number from 0 to 65535, not 70000"},
        {{"--publish", folder, "--rate-limit", "many"},
         2,
         "",
         "--rate-limit needs a number from 0 to 1000000, not many"},
        {{"--help"}, 0, "--db-url URL", ""},
        {{"--publish", folder, "--stats-queue", "0"}, 2, "", "--stats-queue needs a number from 1 to 10000000, not 0"},
        {{"--publish", folder, "--threads", "0"}, 2, "", "--threads needs a number from 1 to 4096, not 0"},
        {{"--publish", folder, "--colour"}, 2, "", "--colour"},
        {{"--publish", folder + "/missing"}, 1, "", "is not a folder"},
        {{"--publish", folder, "--halt-failure-percent", "101"},
         2,
         "",
         "--halt-failure-percent needs a number from 0 to 100, not 101"},
        {{"--publish", folder, "--halt-min-devices", "0"},
         2,
         "",
         "--halt-min-devices needs a number from 1 to 1000000000, not 0"},
        {{"--publish", folder, "--admin-token-file", folder + "/no-token"}, 1, "", "cannot read the admin token"},
        {{"--publish", folder, "--admin-token-file", shortToken.string()},
         1,
         "",
         "must hold one line of at least 16 characters"},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(testing::PrintToString(expected.arguments));
        // The program is run to its end here and not through the fixture's server object, because
        // each of these calls must exit by itself.
        std::vector<std::string> words{KeelsonUpdateServerProcess::program};
        words.insert(words.end(), expected.arguments.begin(), expected.arguments.end());
        const testing_support::ProgramRun run = testing_support::runProgram(words);
        EXPECT_EQ(run.exitStatus, expected.status);
        EXPECT_THAT(run.out, HasSubstr(expected.out));
        // The reason must be on the first line of standard error. Without a line break, find gives
        // npos and substr takes the whole text.
        EXPECT_THAT(run.err.substr(0, run.err.find('\n')), HasSubstr(expected.err));
    }
}

} // namespace
