// An update-server instance killed with SIGKILL while devices launch through the
// balancer: three instances on one database of a real PostgreSQL
// (tests/support/PostgresServer.h) behind a real haproxy, thousands of simulated
// devices each sending the launch statistic and the update check. The players
// must not notice: every check is answered with the offer, by the instances left
// when the killed one cannot, every statistic the devices saw accepted is in the
// database exactly once, and the instance started again serves at once, straight
// and through the balancer.

#include "tests/support/DeviceLaunch.h"
#include "tests/support/DeviceLoad.h"
#include "tests/support/LoadBalancer.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/PublishedArchive.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/UpdateServerInstances.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <map>
#include <set>

using testing::HasSubstr;
using testing::IsEmpty;
using namespace testing_support;

namespace {

const std::string appId = "com.example.tide";
const std::string version = "1.0.0";
constexpr int instanceCount = 3;
constexpr std::size_t killed = 1; // the instance killed, by index
// Requests of the load before the kill, and between the kill and the restart.
constexpr std::size_t requestsPerPhase = 600;
// More than the test can need: it stops the load once its last phase is seen.
constexpr int deviceLimit = 20'000;
constexpr int loadRun = 1;
constexpr int directRun = 2;

std::string describe(const Exchange& exchange, Exchange::Clock::time_point killedAt)
{
    const auto sinceKill = std::chrono::duration_cast<std::chrono::milliseconds>(exchange.sent - killedAt);
    return exchange.path + " of device " + std::to_string(exchange.device) + ": status " +
        std::to_string(exchange.status) + (exchange.status != 0 && !exchange.whole ? ", cut off" : "") + ", sent " +
        std::to_string(sinceKill.count()) + " ms after the kill";
}

class InstanceKill : public testing::Test {
protected:
    InstanceKill()
    {
        publishArchive(publish.path(), version);
        instances = std::make_unique<UpdateServerInstances>(
            std::vector<std::string>{"--publish", publish.path().string(), "--db", database, "--public-url",
                                     balancer.url(), "--app-id", appId},
            instanceCount);
        balancer.start({instances->ports()});
    }

    // Device ids of the statistics stored, each with its number of rows.
    std::map<std::string, int> storedStatistics() const
    {
        std::map<std::string, int> stored;
        for (const auto& row : PostgresServer::shared().query(database, "SELECT device_id FROM stats"))
            ++stored[row.at(0)];
        return stored;
    }

    static std::vector<DeviceRequest> launchOf(int run, int device)
    {
        return launchRequests(LaunchingDevice{appId, version, run, device});
    }

    static bool waitFor(const std::function<bool()>& condition)
    {
        return platform::MainLoop::runUntil(condition, patience);
    }

    TemporaryDirectory publish;
    const std::string database = PostgresServer::shared().createDatabase();
    LoadBalancer balancer;
    std::unique_ptr<UpdateServerInstances> instances;
};

TEST_F(InstanceKill, TheInstancesLeftAnswerEveryCheckAndEveryAcceptedStatisticIsStoredOnce)
{
    DeviceLoad load({balancer.port(), deviceLimit, [](int device) { return launchOf(loadRun, device); }, 32, 2});
    ASSERT_TRUE(waitFor([&] { return load.finished() >= requestsPerPhase; }));
    instances->kill(killed);
    const auto killedAt = Exchange::Clock::now();
    const std::size_t finishedAtKill = load.finished();
    ASSERT_TRUE(waitFor([&] { return load.finished() >= finishedAtKill + requestsPerPhase; }));

    instances->restart(killed);
    httplib::Client direct("127.0.0.1", instances->ports()[killed]);
    const auto answer = direct.Post("/updates", launchOf(directRun, 0)[1].body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_THAT(answer->body, HasSubstr(R"("version":")" + version + "\""));
    const std::string loadDevice = "device=" + LaunchingDevice{appId, version, loadRun, 0}.deviceId().substr(0, 9);
    EXPECT_TRUE(waitFor([&] { return (*instances)[killed].output().find(loadDevice) != std::string::npos; }))
        << "the balancer sends the instance started again no device";
    load.stop();
    const DeviceLoadResult result = load.finish();

    // What may fail is what the instance held as it died: a check whose answer it
    // had begun (the balancer passed the head on, so it cannot send the check
    // elsewhere) and a statistic, which is not sent again; and a statistic sent to
    // it over a kept connection before the balancer noticed.
    std::vector<std::string> unexpectedFailures, checksWithoutOffer;
    std::set<std::string> accepted, failed;
    int checksCutOff = 0;
    for (const Exchange& exchange : result.exchanges) {
        const bool statistic = exchange.path == "/stats";
        const bool cutOff = exchange.status != 0 && !exchange.whole;
        const bool mayFail =
            statistic ? exchange.sent < killedAt + LoadBalancer::detectionWindow : cutOff && exchange.sent < killedAt;
        if (!exchange.succeeded() && !mayFail)
            unexpectedFailures.push_back(describe(exchange, killedAt));
        checksCutOff += !statistic && cutOff;
        if (!statistic && exchange.succeeded() && exchange.body.find(R"("version":")" + version) == std::string::npos)
            checksWithoutOffer.push_back(describe(exchange, killedAt) + ": " + exchange.body);
        if (statistic)
            (exchange.succeeded() ? accepted : failed)
                .insert(LaunchingDevice{appId, version, loadRun, exchange.device}.deviceId());
    }
    EXPECT_THAT(unexpectedFailures, IsEmpty());
    EXPECT_THAT(checksWithoutOffer, IsEmpty());

    const std::map<std::string, int> stored = storedStatistics();
    std::vector<std::string> lost, repeated;
    for (const std::string& device : accepted)
        if (!stored.contains(device))
            lost.push_back(device);
    for (const auto& [device, rows] : stored)
        if (rows > 1)
            repeated.push_back(device);
    EXPECT_THAT(lost, IsEmpty()) << "of " << accepted.size() << " statistics accepted";
    EXPECT_THAT(repeated, IsEmpty());
    // What the kill cost: checks whose answers it cut off, statistics under way on
    // it (not resent, whether or not it stored them first).
    RecordProperty("checks_cut_off", checksCutOff);
    RecordProperty("statistics_failed", static_cast<int>(failed.size()));
    RecordProperty("statistics_failed_but_stored",
                   static_cast<int>(std::count_if(failed.begin(), failed.end(),
                                                  [&](const std::string& device) { return stored.contains(device); })));
}

} // namespace
