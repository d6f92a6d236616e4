// When the update server halts a version: the share of its devices that rolled
// it back against the rule's percent, once enough devices set it, and the reason
// it gives.

#include "tools/keelson-update-server/HaltRule.h"

#include <gtest/gtest.h>

namespace {

using update_server::HaltRule;
using update_server::VersionCounts;

TEST(UpdateServerHaltRule, AVersionHaltsAtThePercentOnceEnoughDevicesSetIt)
{
    struct Case {
        HaltRule rule;
        VersionCounts counts;
        bool halts;
    };
    const std::vector<Case> cases = {
        {{5, 50}, {49, 49}, false}, // every one failed, but too few set it
        {{5, 50}, {50, 2}, false}, // 4%
        {{5, 50}, {50, 3}, true}, // 6%
        {{5, 50}, {60, 3}, true}, // exactly 5%
        {{5, 50}, {61, 3}, false}, // just under 5%
        {{50, 4}, {4, 2}, true},
        {{50, 4}, {5, 2}, false},
        {{100, 1}, {2, 1}, false},
        {{100, 1}, {1, 1}, true},
        {{1, 1}, {4'000'000'000, 40'000'000}, true}, // products beyond 32 bits
        {{0, 1}, {10, 10}, false}, // the rule is off
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(std::to_string(expected.counts.devicesFailed) + " of " +
                     std::to_string(expected.counts.devicesSet) + " at " +
                     std::to_string(expected.rule.failurePercent) + "% of " + std::to_string(expected.rule.minDevices));
        EXPECT_EQ(expected.rule.halts(expected.counts), expected.halts);
    }
}

TEST(UpdateServerHaltRule, TheReasonCountsTheDevicesAndTheirShare)
{
    struct Case {
        VersionCounts counts;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{60, 3}, "3 of 60 devices rolled it back (5%)"},
        {{3, 1}, "1 of 3 devices rolled it back (33.3%)"},
        {{3, 2}, "2 of 3 devices rolled it back (66.7%)"},
    };
    for (const Case& expected : cases)
        EXPECT_EQ(update_server::rollbackSummary(expected.counts), expected.reason);
}

} // namespace
