// The rate limit of the update server, seen first on a statistic. The limit lasts
// for the rest of the process, so this file holds one test.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/UpdateServerTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing_support::RecordedRequest;
using testing_support::UpdateServerAnswer;

namespace {

class StatisticsRateLimit : public testing_support::UpdateServerTestbed {};

TEST_F(StatisticsRateLimit, A429OnAStatisticStopsTheQueuedOnesAndTheChannels)
{
    ASSERT_FALSE(tidewell::TidewellUpdater::rateLimitExceeded());
    server.respond(Endpoint::stats, [](const RecordedRequest& request) {
        return request.text("action") == "rate_limit_reached" ? UpdateServerAnswer::json("{}", 500)
                                                              : UpdateServerAnswer::json("{}", 429);
    });
    // Both pass the check before any answer; the second 429 sends no second statistic.
    updater->sendStats("download_zip_start");
    updater->sendStats("download_complete");

    ASSERT_TRUE(pumpUntil([&] { return output.occurrences("Rate limit exceeded (429).") == 2; })) << output.text();
    auto statistics = server.requests(Endpoint::stats);
    std::vector<std::string> actions;
    for (const RecordedRequest& request : statistics)
        actions.push_back(request.text("action").value_or("?"));
    EXPECT_THAT(actions,
                testing::UnorderedElementsAre("download_zip_start", "download_complete", "rate_limit_reached"));
    // Its answer's status is not looked at: only a failure to deliver is an error.
    EXPECT_TRUE(pumpUntil([&] { return output.contains("]: Rate limit statistic sent\n"); })) << output.text();
    EXPECT_FALSE(output.contains("Stats sent for"));

    tidewell::GetChannel get = offMain([&] { return updater->getChannel(); });
    EXPECT_EQ(get.error, "rate_limit_exceeded");
    EXPECT_EQ(server.count(Endpoint::channel), 0u);
}

} // namespace
