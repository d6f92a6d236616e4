// The rate limit of the update server, seen on channel calls. The limit lasts for
// the rest of the process, so this file holds one test: the life of a process.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/Patience.h"
#include "tests/support/UpdateServerTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

using testing_support::patience;
using testing_support::RecordedRequest;
using testing_support::UpdateServerAnswer;

namespace {

class RateLimit : public testing_support::UpdateServerTestbed {};

TEST_F(RateLimit, TheFirst429StopsChannelsAndStatisticsAndSendsOneStatistic)
{
    ASSERT_FALSE(tidewell::TidewellUpdater::rateLimitExceeded());
    // Two channel calls in flight together both get 429: the second 429 comes
    // after the limit is on and must send no second statistic.
    std::mutex mutex;
    std::condition_variable bothArrived;
    int arrived = 0;
    server.respond(Endpoint::channel, [&](const RecordedRequest&) {
        std::unique_lock lock(mutex);
        ++arrived;
        bothArrived.notify_all();
        bothArrived.wait_for(lock, patience, [&] { return arrived >= 2; });
        return UpdateServerAnswer::json(R"({"error":"too_many"})", 429);
    });

    auto [first, second] = offMain([&] {
        auto other = std::async(std::launch::async, [&] { return updater->getChannel(); });
        tidewell::GetChannel mine = updater->getChannel();
        return std::pair(mine, other.get());
    });

    for (const tidewell::GetChannel& result : {first, second}) {
        EXPECT_EQ(result.error, "rate_limit_exceeded");
        EXPECT_EQ(result.message, "Rate limit exceeded");
    }
    EXPECT_TRUE(tidewell::TidewellUpdater::rateLimitExceeded());
    EXPECT_TRUE(tidewell::TidewellUpdater::rateLimitStatisticSent());
    ASSERT_TRUE(pumpUntil([&] { return output.contains("]: Rate limit statistic sent\n"); })) << output.text();
    auto statistics = server.requests(Endpoint::stats);
    ASSERT_EQ(statistics.size(), 1u);
    EXPECT_EQ(statistics[0].text("action"), "rate_limit_reached");
    EXPECT_EQ(statistics[0].text("version_name"), "builtin");
    EXPECT_EQ(statistics[0].text("old_version_name"), "");
    EXPECT_EQ(output.occurrences("🟠 [✨  TidewellUpdater]: Rate limit exceeded (429). Stopping all stats and "
                                 "channel requests until app restart.\n"),
              2u);

    // From now on every channel call and statistic stops before the network, in
    // this core and in any other.
    tidewell::TidewellUpdater another(logger, defaults, data.path() / "Library");
    another.setServerFields(updater->serverFields());
    tidewell::SetChannel set = offMain([&] { return updater->setChannel("beta"); });
    tidewell::SetChannel unset = offMain([&] { return another.unsetChannel(); });
    tidewell::GetChannel get = offMain([&] { return updater->getChannel(); });
    tidewell::ListChannels list = offMain([&] { return another.listChannels(); });
    updater->sendStats("set", "1.0.0");

    for (const tidewell::SetChannel& result : {set, unset}) {
        EXPECT_EQ(result.error, "rate_limit_exceeded");
        EXPECT_EQ(result.message, "Rate limit exceeded");
    }
    EXPECT_EQ(get.error, "rate_limit_exceeded");
    EXPECT_EQ(list.error, "rate_limit_exceeded");
    for (const char* call : {"setChannel", "unsetChannel", "getChannel", "listChannels"})
        EXPECT_TRUE(output.contains(std::string("🔎 [✨  TidewellUpdater]: Skipping ") + call +
                                    " due to rate limit (429). Requests will resume after app restart.\n"))
            << call;
    EXPECT_TRUE(output.contains(
        "🔎 [✨  TidewellUpdater]: Skipping sendStats due to rate limit (429). Stats will resume after app restart.\n"));
    EXPECT_EQ(server.count(Endpoint::channel), 2u);
    EXPECT_EQ(server.count(Endpoint::stats), 1u);

    // The update check is never rate limited.
    server.answer(Endpoint::updates, UpdateServerAnswer::json(R"({"version":"1.1.0"})"));
    EXPECT_EQ(offMain([&] { return updater->getLatest(server.updateUrl(), std::nullopt); }).version, "1.1.0");
}

} // namespace
