// The reference update server halts a release that too many of its devices roll
// back, on both engines (SQLite and a real PostgreSQL 15): the server runs as its
// own process, the devices are the updater's own code (its core asking, downloading,
// switching and sending its statistics; one device is the whole plugin, whose
// ready watchdog rolls back). What is checked is what a device is offered, which
// bundle it runs, what the database keeps and what the operators see and do
// through the admin endpoints.

#include "Keelson/JS/JSONText.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Application.h"
#include "Platform/Store/UserDefaults.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/FakeNetworkMonitor.h"
#include "tests/support/KeelsonUpdateServerProcess.h"
#include "tests/support/OffMainCall.h"
#include "tests/support/PublishedRelease.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/UpdateServerDatabase.h"
#include "tests/support/UpdaterPluginPage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_support::KeelsonUpdateServerProcess;
using testing_support::patience;
using testing_support::UpdateServerDatabase;
using Engine = testing_support::UpdateServerEngine;
using Rows = std::vector<std::vector<std::string>>;

namespace {

const std::string appId = "com.example.tide";
const std::string adminToken = "halt-admin-7Qe2LwP9xZ4m";

// Calls the check until it holds, for what another thread or process makes true
// a moment later (a halt read from the database every second).
bool eventually(const std::function<bool()>& check)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

template <typename Result>
Result offMain(std::function<Result()> call)
{
    testing_support::OffMainCall<Result> running(std::move(call));
    running.finish();
    if (!running.result())
        throw std::runtime_error("the call threw");
    return *running.result();
}

// A player's device: an updater core over a data folder and a device id of its
// own, pointed at one server instance.
class Device {
public:
    Device(std::string id, const KeelsonUpdateServerProcess& server) : id_(std::move(id))
    {
        updater_ = std::make_unique<tidewell::TidewellUpdater>(logger_, defaults_, data_.path() / "Library");
        tidewell::UpdateServerFields fields = updater_->serverFields();
        fields.appId = appId;
        fields.deviceID = id_;
        fields.versionBuild = "1.0.0";
        fields.statsUrl = server.url("/stats");
        fields.channelUrl = server.url("/channel_self");
        updater_->setServerFields(fields);
        updateUrl_ = server.url("/updates");
    }

    const std::string& id() const { return id_; }
    std::string running() const { return updater_->getCurrentBundle().getVersionName(); }

    tidewell::AppVersion check(const std::optional<std::string>& channel = std::nullopt)
    {
        return offMain<tidewell::AppVersion>([&] { return updater_->getLatest(updateUrl_, channel); });
    }

    // Downloads the offer and switches to it; the core reports "set".
    void install(const tidewell::AppVersion& offer)
    {
        const tidewell::BundleInfo bundle =
            offMain<tidewell::BundleInfo>([&] { return updater_->download(offer.url, offer.version, ""); });
        ASSERT_EQ(bundle.getVersionName(), offer.version);
        ASSERT_TRUE(updater_->set(bundle.getId()));
    }

    // What the ready watchdog does when the page never says it is ready:
    // "update_fail" with the bundle's version, the bundle marked failed, the
    // device back on its builtin bundle.
    void rollBack()
    {
        const tidewell::BundleInfo failed = updater_->getCurrentBundle();
        report("update_fail", failed.getVersionName());
        updater_->setFailed(failed.getId());
        updater_->reset();
    }

    void report(const std::string& action, const std::string& version) { updater_->sendStats(action, version); }

private:
    const std::string id_;
    testing_support::TemporaryDirectory data_;
    platform::UserDefaults defaults_{data_.path() / "defaults.json"};
    std::shared_ptr<tidewell::Logger> logger_ =
        std::make_shared<tidewell::Logger>(std::string(tidewell::Logger::updaterTag));
    std::unique_ptr<tidewell::TidewellUpdater> updater_;
    std::string updateUrl_;
};

struct Answer {
    int status = 0;
    std::string body;
};

Answer adminCall(const KeelsonUpdateServerProcess& server, const std::string& method, const std::string& path,
                 const std::optional<std::string>& authorization, const std::string& body = "")
{
    httplib::Client client("127.0.0.1", server.port());
    httplib::Headers headers;
    if (authorization)
        headers.emplace("Authorization", *authorization);
    auto answer = method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body, "application/json");
    if (!answer)
        return {};
    return {answer->status, answer->body};
}

keelson::JSObject jsonObject(const std::string& text)
{
    auto parsed = keelson::parseJSON(text);
    const keelson::JSObject* object = parsed ? parsed->as<keelson::JSObject>() : nullptr;
    EXPECT_TRUE(object) << text;
    return object ? *object : keelson::JSObject{};
}

// The halts GET /admin/halts lists.
std::vector<keelson::JSObject> listedHalts(const KeelsonUpdateServerProcess& server)
{
    const Answer answer = adminCall(server, "GET", "/admin/halts", "Bearer " + adminToken);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::vector<keelson::JSObject> halts;
    const keelson::JSObject body = jsonObject(answer.body);
    const keelson::JSValue* list = body.find("halts");
    const keelson::JSArray* entries = list ? list->as<keelson::JSArray>() : nullptr;
    if (!entries)
        return halts;
    for (const keelson::JSValue& entry : *entries)
        if (const keelson::JSObject* halt = entry.as<keelson::JSObject>())
            halts.push_back(*halt);
    return halts;
}

// "APP VERSION SET/FAILED REASON" of a listed halt.
std::string described(const keelson::JSObject& halt)
{
    const auto number = [&](const char* key) {
        const keelson::JSValue* value = halt.find(key);
        const std::optional<double> number = value ? value->numericValue() : std::nullopt;
        return number ? std::to_string(static_cast<long long>(*number)) : std::string("<none>");
    };
    using testing_support::memberText;
    return memberText(halt, "app_id") + " " + memberText(halt, "version") + " " + number("devices_set") + "/" +
        number("devices_failed") + " " + memberText(halt, "reason");
}

const char* const isoTime = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z";

class HaltTest {
protected:
    explicit HaltTest(Engine engine) : database(engine, publish.path() / "server.sqlite")
    {
        // Before any updater of the process asks GIO whether the network is there.
        testing_support::FakeNetworkMonitor::install(true);
        fs::create_directories(package.path() / "Resources");
        testing_support::writeFileText(package.path() / "Resources" / "Info.json", R"({"CFBundleVersion": "417"})");
        platform::AppPackage::configure(package.path());
    }

    // One more instance on the test's database.
    KeelsonUpdateServerProcess& startInstance(const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments{"--publish", publish.path().string(), "--db", database.argument()};
        arguments.insert(arguments.end(), {"--rate-limit", "0"});
        arguments.insert(arguments.end(), options.begin(), options.end());
        instances.push_back(std::make_unique<KeelsonUpdateServerProcess>(arguments));
        return *instances.back();
    }

    Device& addDevice(const std::string& id, const KeelsonUpdateServerProcess& server)
    {
        devices.push_back(std::make_unique<Device>(id, server));
        return *devices.back();
    }

    // Waits until the device's statistics of the action are in the database:
    // committed, with the outcomes they report counted.
    void waitForStatistics(const Device& device, const std::string& action, int count = 1)
    {
        const std::string query =
            "SELECT count(*) FROM stats WHERE device_id = '" + device.id() + "' AND action = '" + action + "'";
        ASSERT_TRUE(eventually([&] { return database.rows(query) == Rows{{std::to_string(count)}}; }))
            << device.id() << " " << action << ": " << database.rows(query).at(0).at(0);
    }

    std::string activeHalts() const
    {
        return database.rows("SELECT count(*) FROM version_halts WHERE resumed_at IS NULL").at(0).at(0);
    }

    // A device that sets the version and, when it fails, rolls it back.
    void takeUp(Device& device, const std::string& version, bool fails)
    {
        const tidewell::AppVersion offer = device.check();
        ASSERT_EQ(offer.version, version) << offer.error.value_or("") << " " << offer.message.value_or("");
        device.install(offer);
        waitForStatistics(device, "set");
        if (!fails)
            return;
        device.rollBack();
        waitForStatistics(device, "update_fail");
    }

    testing_support::TemporaryDirectory package;
    testing_support::TemporaryDirectory publish;
    const UpdateServerDatabase database;
    std::vector<std::unique_ptr<KeelsonUpdateServerProcess>> instances;
    // Go before the instances: their statistics may still be on the way.
    std::vector<std::unique_ptr<Device>> devices;
};

class UpdateServerHalts : public testing::TestWithParam<Engine>, protected HaltTest {
protected:
    UpdateServerHalts() : HaltTest(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Engines, UpdateServerHalts, testing::Values(Engine::sqlite, Engine::postgres),
                         testing_support::engineName);

TEST_P(UpdateServerHalts, AVersionIsHaltedOnceEnoughOfItsDevicesRolledItBackAndNotBefore)
{
    testing_support::publishArchiveRelease(publish.path(), "1.0.0");
    testing_support::publishArchiveRelease(publish.path(), "1.1.0");
    auto& server = startInstance({"--halt-failure-percent", "50", "--halt-min-devices", "4"});

    struct Step {
        std::string device;
        bool fails;
        int failsAgain; // further "update_fail" of the same device: it counts once
        bool halted; // after the step
    };
    const std::vector<Step> steps = {
        {"device-1", true, 2, false}, // 1 of 1: too few devices yet
        {"device-2", false, 0, false}, {"device-3", false, 0, false},
        {"device-4", false, 0, false}, // 1 of 4 (3 of 4 had device-1's repeats counted)
        {"device-5", true, 0, false}, // 2 of 5
        {"device-6", true, 0, true}, // 3 of 6: 50%
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.device);
        Device& device = addDevice(step.device, server);
        // Up to the halt every device is offered the version.
        takeUp(device, "1.1.0", step.fails);
        for (int again = 0; again < step.failsAgain; ++again)
            device.report("update_fail", "1.1.0");
        if (step.failsAgain > 0)
            waitForStatistics(device, "update_fail", 1 + step.failsAgain);
        EXPECT_EQ(activeHalts(), step.halted ? "1" : "0");
    }
    const std::string line = " halted version 1.1.0 of app " + appId + ": 3 of 6 devices rolled it back (50%)\n";
    ASSERT_TRUE(server.waitForOutput(line)) << server.output();
    EXPECT_EQ(server.occurrences(line), 1u);
    EXPECT_EQ(database.rows("SELECT app_id, version_name, reason, resumed_at FROM version_halts"),
              (Rows{{appId, "1.1.0", "3 of 6 devices rolled it back (50%)", "NULL"}}));

    // A device new to it is offered the release below; one that rolled it back
    // is too; one that runs it keeps it.
    EXPECT_EQ(addDevice("device-7", server).check().version, "1.0.0");
    EXPECT_EQ(devices.front()->check().version, "1.0.0");
    Device& runsIt = *devices[1];
    const tidewell::AppVersion kept = runsIt.check();
    EXPECT_EQ(kept.error, "version_halted");
    EXPECT_EQ(kept.url, "");
    EXPECT_EQ(runsIt.running(), "1.1.0");
}

TEST_P(UpdateServerHalts, LatestPassesOverHaltedReleasesAndAChannelNamingOneOffersNothing)
{
    for (const std::string version : {"1.0.0", "1.1.0", "1.2.0"})
        testing_support::publishArchiveRelease(publish.path(), version);
    testing_support::writeFileText(publish.path() / "channels.json", R"({"default": "production", "channels": [
        {"id": "production", "version": "latest"}, {"id": "beta", "version": "1.1.0"}]})");
    auto& server = startInstance({});
    Device& device = addDevice("device-1", server);

    struct Case {
        std::vector<std::pair<std::string, std::string>> halted; // app, version
        std::string production; // the version offered, or the refusal's error
        std::string beta;
    };
    const std::vector<Case> cases = {
        {{}, "1.2.0", "1.1.0"},
        {{{appId, "1.2.0"}}, "1.1.0", "1.1.0"},
        {{{appId, "1.2.0"}, {appId, "1.1.0"}}, "1.0.0", "version_halted"},
        {{{appId, "1.2.0"}, {appId, "1.1.0"}, {appId, "1.0.0"}}, "version_halted", "version_halted"},
        {{{"com.example.other", "1.2.0"}}, "1.2.0", "1.1.0"}, // another app's halt
    };
    for (const Case& expected : cases) {
        std::string halts = "DELETE FROM version_halts;";
        for (const auto& [app, version] : expected.halted) {
            halts += " INSERT INTO version_halts (app_id, version_name, halted_at, reason) VALUES ('" + app + "', '" +
                version + "', '2026-12-21T06:30:00.000Z', 'by the test');";
        }
        SCOPED_TRACE(halts);
        database.execute(halts);
        const auto offered = [&](const std::optional<std::string>& channel) {
            const tidewell::AppVersion offer = device.check(channel);
            return offer.error.value_or(offer.version);
        };
        // Another instance's halts, as far as this one is concerned: read within a second.
        EXPECT_TRUE(eventually([&] { return offered("production") == expected.production; })) << offered("production");
        EXPECT_EQ(offered("beta"), expected.beta);
    }
}

TEST_P(UpdateServerHalts, TheAdminEndpointsListAndResumeHaltsForTheTokenOnly)
{
    testing_support::publishArchiveRelease(publish.path(), "1.1.0");
    const fs::path tokenFile = publish.path() / "admin-token";
    testing_support::writeFileText(tokenFile, adminToken + "\n");
    auto& server = startInstance(
        {"--halt-failure-percent", "50", "--halt-min-devices", "2", "--admin-token-file", tokenFile.string()});
    takeUp(addDevice("device-1", server), "1.1.0", true);
    takeUp(addDevice("device-2", server), "1.1.0", false);
    ASSERT_EQ(activeHalts(), "1");

    const std::string resumeBody = R"({"app_id": ")" + appId + R"(", "version": "1.1.0"})";
    for (const std::optional<std::string>& authorization : {std::optional<std::string>(),
                                                            {"Bearer not-the-token-at-all"},
                                                            {"Bearer " + adminToken + "x"},
                                                            {"Basic " + adminToken},
                                                            {adminToken}}) {
        SCOPED_TRACE(authorization.value_or("(none)"));
        for (const auto& [method, path] :
             {std::pair<std::string, std::string>{"GET", "/admin/halts"}, {"POST", "/admin/halts/resume"}}) {
            const Answer refused = adminCall(server, method, path, authorization, resumeBody);
            EXPECT_EQ(refused.status, 401) << method << " " << path;
            EXPECT_THAT(refused.body, HasSubstr(R"("error":"unauthorized")"));
        }
    }
    ASSERT_EQ(activeHalts(), "1");

    std::vector<keelson::JSObject> halts = listedHalts(server);
    ASSERT_EQ(halts.size(), 1u);
    EXPECT_EQ(described(halts[0]), appId + " 1.1.0 2/1 1 of 2 devices rolled it back (50%)");
    EXPECT_THAT(testing_support::memberText(halts[0], "halted_at"), testing::MatchesRegex(isoTime));
    ASSERT_TRUE(halts[0].contains("resumed_at"));
    EXPECT_TRUE(halts[0].find("resumed_at")->isNull());

    const Answer resumed = adminCall(server, "POST", "/admin/halts/resume", "Bearer " + adminToken, resumeBody);
    EXPECT_EQ(resumed.status, 200) << resumed.body;
    const Answer again = adminCall(server, "POST", "/admin/halts/resume", "Bearer " + adminToken, resumeBody);
    EXPECT_EQ(again.status, 404);
    EXPECT_THAT(again.body, HasSubstr(R"("error":"halt_not_found")"));
    halts = listedHalts(server);
    ASSERT_EQ(halts.size(), 1u);
    EXPECT_EQ(described(halts[0]), appId + " 1.1.0 0/0 1 of 2 devices rolled it back (50%)");
    EXPECT_THAT(testing_support::memberText(halts[0], "resumed_at"), testing::MatchesRegex(isoTime));

    // Offered again at once, and counted afresh: one device's failure is too few
    // to halt it, where with the old counts it would be 2 of 3.
    takeUp(addDevice("device-3", server), "1.1.0", true);
    EXPECT_EQ(activeHalts(), "0");
    EXPECT_THAT(server.output(), Not(HasSubstr(adminToken)));

    // Without a token file the admin endpoints are not there.
    instances.clear();
    auto& plain = startInstance({});
    for (const auto& [method, path] :
         {std::pair<std::string, std::string>{"GET", "/admin/halts"}, {"POST", "/admin/halts/resume"}})
        EXPECT_EQ(adminCall(plain, method, path, "Bearer " + adminToken, resumeBody).status, 404) << path;
}

TEST_P(UpdateServerHalts, AFailurePercentOfZeroHaltsNothing)
{
    testing_support::publishArchiveRelease(publish.path(), "1.1.0");
    auto& server = startInstance({"--halt-failure-percent", "0", "--halt-min-devices", "1"});
    takeUp(addDevice("device-1", server), "1.1.0", true);
    takeUp(addDevice("device-2", server), "1.1.0", true);
    EXPECT_EQ(activeHalts(), "0");
    EXPECT_EQ(addDevice("device-3", server).check().version, "1.1.0");
}

class UpdateServerHaltsAcrossInstances : public testing::Test, protected HaltTest {
protected:
    UpdateServerHaltsAcrossInstances() : HaltTest(Engine::postgres) {}

    std::vector<std::string> instanceOptions(const std::string& minDevices)
    {
        const fs::path tokenFile = publish.path() / "admin-token";
        testing_support::writeFileText(tokenFile, adminToken);
        return {"--halt-failure-percent", "50", "--halt-min-devices", minDevices, "--admin-token-file",
                tokenFile.string()};
    }
};

TEST_F(UpdateServerHaltsAcrossInstances, AHaltOneInstanceRecordsReachesTheOtherAndSoDoesItsResume)
{
    testing_support::publishArchiveRelease(publish.path(), "1.0.0");
    testing_support::publishArchiveRelease(publish.path(), "1.1.0");
    auto& first = startInstance(instanceOptions("2"));
    auto& second = startInstance(instanceOptions("2"));
    Device& elsewhere = addDevice("device-elsewhere", second);
    EXPECT_EQ(elsewhere.check().version, "1.1.0");

    takeUp(addDevice("device-1", first), "1.1.0", true);
    takeUp(addDevice("device-2", first), "1.1.0", false);
    ASSERT_EQ(activeHalts(), "1");
    EXPECT_TRUE(eventually([&] { return elsewhere.check().version == "1.0.0"; }));
    EXPECT_EQ(second.occurrences(" halted version "), 0u) << "only the instance that recorded it says so";

    const Answer resumed = adminCall(second, "POST", "/admin/halts/resume", "Bearer " + adminToken,
                                     R"({"app_id": ")" + appId + R"(", "version": "1.1.0"})");
    EXPECT_EQ(resumed.status, 200) << resumed.body;
    Device& onFirst = addDevice("device-3", first);
    EXPECT_TRUE(eventually([&] { return onFirst.check().version == "1.1.0"; }));
}

TEST_F(UpdateServerHaltsAcrossInstances, InstancesThatDecideAtOnceRecordTheHaltOnce)
{
    testing_support::publishArchiveRelease(publish.path(), "1.1.0");
    auto& first = startInstance(instanceOptions("4"));
    auto& second = startInstance(instanceOptions("4"));
    // Every device reports to one of the two at once, as behind a load balancer.
    constexpr int deviceCount = 16;
    for (int index = 0; index < deviceCount; ++index) {
        Device& device = addDevice("device-" + std::to_string(index), index % 2 == 0 ? first : second);
        device.report("set", "1.1.0");
        device.report("update_fail", "1.1.0");
    }
    const auto answered = [&] {
        return first.occurrences("POST /stats 200 ") + second.occurrences("POST /stats 200 ") == 2u * deviceCount;
    };
    ASSERT_TRUE(eventually(answered)) << first.output() << second.output();

    EXPECT_EQ(database.rows("SELECT version_name, resumed_at FROM version_halts"), (Rows{{"1.1.0", "NULL"}}));
    EXPECT_EQ(first.occurrences(" halted version 1.1.0 ") + second.occurrences(" halted version 1.1.0 "), 1u);
    EXPECT_EQ(database.rows("SELECT devices_set, devices_failed FROM version_counts"),
              (Rows{{std::to_string(deviceCount), std::to_string(deviceCount)}}));
}

class UpdateServerHaltLog : public testing::Test, protected HaltTest {
protected:
    UpdateServerHaltLog() : HaltTest(Engine::sqlite) {}
};

TEST_F(UpdateServerHaltLog, AVersionNameFromADeviceCannotStartALineOfItsOwn)
{
    auto& server = startInstance({"--halt-failure-percent", "50", "--halt-min-devices", "1"});
    Device& device = addDevice("device-1", server);
    device.report("set", "9.9.9\nstopped");
    device.report("update_fail", "9.9.9\nstopped");
    EXPECT_TRUE(server.waitForOutput(" halted version 9.9.9?stopped of app " + appId +
                                     ": 1 of 1 devices rolled it back (100%)\n"))
        << server.output();
    EXPECT_EQ(server.occurrences("\nstopped"), 0u);
}

// The whole plugin on a device: its ready watchdog rolls the bundle back and
// reports it, and once the version is halted the device stays on what it had
// instead of downloading the version again.
class UpdateServerHaltsOnThePlugin : public testing::Test, protected HaltTest {
protected:
    UpdateServerHaltsOnThePlugin() : HaltTest(Engine::sqlite) {}
    ~UpdateServerHaltsOnThePlugin() override { platform::Application::shared().becomeActive(); }
};

TEST_F(UpdateServerHaltsOnThePlugin, ADeviceWhoseWatchdogRolledBackStaysOnItsBundle)
{
    testing_support::publishArchiveRelease(publish.path(), "1.1.0");
    auto& server = startInstance({"--halt-failure-percent", "50", "--halt-min-devices", "2"});
    takeUp(addDevice("device-ok", server), "1.1.0", false);
    const std::string archiveGet = "GET /bundles/1.1.0/bundle.zip ";
    ASSERT_TRUE(server.waitForOutput(archiveGet)) << server.output();

    // Installed at load, at once; the page never says it is ready.
    testing_support::UpdaterPluginPage page(
        R"({"autoUpdate": true, "directUpdate": "always", "appReadyTimeout": 100, "appId": ")" + appId +
        R"(", "updateUrl": ")" + server.url("/updates") + R"(", "statsUrl": ")" + server.url("/stats") +
        R"(", "channelUrl": ")" + server.url("/channel_self") + R"("})");
    ASSERT_TRUE(server.waitForOutput(" halted version 1.1.0 of app " + appId + ": 1 of 2 devices")) << server.output();
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return page.core().isUsingBuiltin(); }, patience));
    EXPECT_EQ(server.occurrences(archiveGet), 2u);

    // Back in the foreground: the check is refused, and the deleted bundle is not
    // downloaded again.
    platform::Application::shared().enterBackground();
    platform::Application::shared().enterForeground();
    ASSERT_TRUE(page.waitForUpdateRuns());
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return page.logged("getLatest failed with error: version_halted"); },
                                             patience));
    EXPECT_TRUE(page.core().isUsingBuiltin());
    EXPECT_EQ(server.occurrences(archiveGet), 2u);
}

} // namespace
