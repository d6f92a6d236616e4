// The update server's sliding minute per device, on a clock the test moves.

#include "tools/keelson-update-server/RateLimiter.h"

#include <gtest/gtest.h>

namespace {

using update_server::RateLimiter;
using namespace std::chrono_literals;

const RateLimiter::Clock::time_point start{};

TEST(UpdateServerRateLimiter, ADeviceGetsItsLimitPerMinuteAndEachRequestExpiresAMinuteLater)
{
    RateLimiter limiter(3);
    EXPECT_TRUE(limiter.admit("device a", start));
    EXPECT_TRUE(limiter.admit("device a", start + 10s));
    EXPECT_TRUE(limiter.admit("device a", start + 20s));
    EXPECT_FALSE(limiter.admit("device a", start + 30s));
    EXPECT_TRUE(limiter.admit("device b", start + 30s)); // every device has its own minute

    // Refused requests do not count: the first request's minute ends and one more
    // goes through, the next waits for the second's.
    EXPECT_FALSE(limiter.admit("device a", start + 59s));
    EXPECT_TRUE(limiter.admit("device a", start + 60s));
    EXPECT_FALSE(limiter.admit("device a", start + 65s));
    EXPECT_TRUE(limiter.admit("device a", start + 70s));
}

TEST(UpdateServerRateLimiter, ZeroAdmitsEverything)
{
    RateLimiter limiter(0);
    for (int request = 0; request < 1000; ++request)
        ASSERT_TRUE(limiter.admit("device a", start)) << request;
}

} // namespace
