// Statistics through the core's queue to a loopback update server: one at a time
// in the order sent, their records, what is logged, and nothing without a URL.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/UpdateServerTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using testing_support::RecordedRequest;
using testing_support::UpdateServerAnswer;

namespace {

class Statistics : public testing_support::UpdateServerTestbed {
protected:
    // Waits until at least count statistics have reached the server. The comparison with >= lets a
    // surplus pass, so a test that needs an exact number checks server.count itself afterwards.
    bool received(std::size_t count)
    {
        return pumpUntil([&] { return server.count(Endpoint::stats) >= count; });
    }
};

TEST_F(Statistics, GoOneAtATimeInTheOrderSent)
{
    // Each answer is slow, so statistics sent side by side would overlap.
    UpdateServerAnswer slow;
    slow.delay = std::chrono::milliseconds(30);
    server.answer(Endpoint::stats, slow);
    const std::vector<std::string> actions = {"download_zip_start", "download_10", "download_20", "download_complete",
                                              "set"};

    for (const std::string& action : actions)
        updater->sendStats(action, "1.0." + action, std::nullopt);

    ASSERT_TRUE(received(actions.size()));
    std::vector<std::string> arrived;
    for (const RecordedRequest& request : server.requests(Endpoint::stats))
        arrived.push_back(request.text("action").value_or("?"));
    EXPECT_EQ(arrived, actions);
    // The order alone would also hold for overlapping requests that happened to arrive in turn. A
    // peak of one shows that a statistic waits for the answer to the one before it.
    EXPECT_EQ(server.mostAtOnce(Endpoint::stats), 1);
    // A request reaches the server before its answer, which is held back 30 ms here, so the log
    // line needs a wait of its own.
    EXPECT_TRUE(pumpUntil([&] { return output.contains("]: Stats sent for set, version 1.0.set\n"); }))
        << output.text();
}

TEST_F(Statistics, CarryTheActionAndTheVersionNamesGivenOrTheCurrentOne)
{
    updater->sendStats("set", "2.0.0", "1.0.0");
    updater->sendStats("app_moved_to_background");
    ASSERT_TRUE(received(2));

    auto requests = server.requests(Endpoint::stats);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].text("action"), "set");
    EXPECT_EQ(requests[0].text("version_name"), "2.0.0");
    EXPECT_EQ(requests[0].text("old_version_name"), "1.0.0");
    EXPECT_EQ(requests[0].text("app_id"), "com.example.tide");
    // With no version names given, the current bundle's name stands in, "builtin" here. The old
    // name is still sent, as an empty string rather than left out.
    EXPECT_EQ(requests[1].text("version_name"), "builtin");
    EXPECT_EQ(requests[1].text("old_version_name"), "");
    EXPECT_TRUE(pumpUntil([&] { return output.contains("Stats sent for app_moved_to_background, version builtin"); }));
}

TEST_F(Statistics, TheBundleStoreSendsThroughTheQueue)
{
    const std::string id = "AbCdEfGhIj";
    // A folder on disk and a saved record together make up the bundle that deleteBundle() is to
    // remove. The version 1.7.0 in the statistic below comes from that record.
    std::filesystem::create_directories(updater->bundleRoot() / id);
    std::ofstream(updater->bundleRoot() / id / "index.html") << "<html></html>";
    updater->saveBundleInfo(
        id, tidewell::BundleInfo(id, "1.7.0", tidewell::BundleStatus::SUCCESS, "2024-05-06T07:08:09.123Z", "c0ffee"));

    ASSERT_TRUE(updater->deleteBundle(id));

    ASSERT_TRUE(received(1));
    EXPECT_EQ(server.requests(Endpoint::stats)[0].text("action"), "delete");
    EXPECT_EQ(server.requests(Endpoint::stats)[0].text("version_name"), "1.7.0");
}

TEST_F(Statistics, WithoutAUrlNoneIsSentOrLogged)
{
    changeFields([](tidewell::UpdateServerFields& fields) { fields.statsUrl.clear(); });
    updater->sendStats("first");
    // The URL is back at once, so a "first" that was merely held for later would still go out and
    // be counted.
    changeFields([&](tidewell::UpdateServerFields& fields) { fields.statsUrl = server.statsUrl(); });
    updater->sendStats("second");

    // The queue keeps the order, so "first" would have arrived before "second".
    ASSERT_TRUE(received(1));
    EXPECT_TRUE(pumpUntil([&] { return output.contains("Stats sent for second"); }));
    EXPECT_EQ(server.count(Endpoint::stats), 1u);
    EXPECT_EQ(server.requests(Endpoint::stats)[0].text("action"), "second");
    EXPECT_FALSE(output.contains("first")) << output.text();
}

TEST_F(Statistics, OnlyFailuresToDeliverAreErrorsNotTheStatus)
{
    // Neither the 500 nor a body that is not JSON keeps the statistic from being logged as sent.
    server.answer(Endpoint::stats, UpdateServerAnswer::json("oops", 500));
    updater->sendStats("served_with_500");
    EXPECT_TRUE(pumpUntil([&] { return output.contains("Stats sent for served_with_500, version builtin"); }));

    testing_support::RefusingPort refusing;
    changeFields([&](tidewell::UpdateServerFields& fields) {
        fields.statsUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/stats";
    });
    updater->sendStats("refused");
    // A refused connection gives no answer at all, so the error line must appear with the
    // transport's message, and the check after it makes sure that the success line has not come as
    // well.
    EXPECT_TRUE(pumpUntil([&] {
        return output.contains("🔴 [✨  TidewellUpdater]: Error sending stats:  Could not connect to the server.");
    })) << output.text();
    EXPECT_FALSE(output.contains("Stats sent for refused"));
}

} // namespace
