// An update-server instance killed with SIGKILL while devices launch through the
// balancer: three instances on one database behind a real haproxy, thousands of
// simulated devices each sending the launch statistic and the update check. The
// players must not notice: every check is answered with the offer by the
// instances left, every statistic the devices saw accepted is in the database
// exactly once, and the instance started again serves at once, straight and
// through the balancer.

#include "tests/support/DeviceLaunch.h"
#include "tests/support/DeviceLoad.h"
#include "tests/support/LoadBalancer.h"
#include "tests/support/PublishedArchive.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/UpdateServerInstances.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <map>
#include <set>

namespace fs = std::filesystem;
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
        std::to_string(exchange.status) + ", sent " + std::to_string(sinceKill.count()) + " ms after the kill";
}

class InstanceKill : public testing::Test {
protected:
    InstanceKill()
    {
        publishArchive(publish.path(), version);
        instances = std::make_unique<UpdateServerInstances>(
            std::vector<std::string>{"--publish", publish.path().string(), "--db", database().string(), "--public-url",
                                     balancer.url(), "--app-id", appId},
            instanceCount);
        balancer.start({instances->ports()});
    }

    fs::path database() const { return data.path() / "server.sqlite"; }

    // Device ids of the statistics stored, each with its number of rows.
    std::map<std::string, int> storedStatistics() const
    {
        std::map<std::string, int> stored;
        for (const auto& row : sqliteRows(database(), "SELECT device_id FROM stats"))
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
    TemporaryDirectory data;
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

    std::vector<std::string> failedChecks, lateFailures;
    std::set<std::string> accepted, failed;
    for (const Exchange& exchange : result.exchanges) {
        const std::string device = LaunchingDevice{appId, version, loadRun, exchange.device}.deviceId();
        if (exchange.path == "/updates" &&
            !(exchange.succeeded() && exchange.body.find(R"("version":")" + version) != std::string::npos))
            failedChecks.push_back(describe(exchange, killedAt));
        if (!exchange.succeeded() && exchange.sent > killedAt + LoadBalancer::detectionWindow)
            lateFailures.push_back(describe(exchange, killedAt));
        if (exchange.path == "/stats")
            (exchange.succeeded() ? accepted : failed).insert(device);
    }
    EXPECT_THAT(failedChecks, IsEmpty());
    EXPECT_THAT(lateFailures, IsEmpty());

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
    // The statistics under way on the instance killed: not resent, whether or not it
    // stored them first.
    RecordProperty("statistics_failed", static_cast<int>(failed.size()));
    RecordProperty("statistics_failed_but_stored",
                   static_cast<int>(std::count_if(failed.begin(), failed.end(),
                                                  [&](const std::string& device) { return stored.contains(device); })));
}

} // namespace
