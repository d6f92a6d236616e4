// The update server's offer to one device: native-build ranges, versions passed
// over (halted, out of range, not rolled out yet) and what a device gets then.

#include "tools/keelson-update-server/OfferRule.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using update_server::DeviceRecord;
using update_server::NativeBuildRange;
using update_server::Offer;
using update_server::Publication;
using update_server::Refusal;
using update_server::Release;

TEST(UpdateServerNativeBuildRange, AdmitsOnlyBuildsKnownToLieWithinIt)
{
    struct Case {
        std::optional<std::string> lowest;
        std::optional<std::string> highest;
        std::optional<std::string> build; // the device's version_code
        bool admitted;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, true}, // no range: every device
        {"400", std::nullopt, "417", true},
        {"400", std::nullopt, "399", false},
        {"400", "499", "400", true}, // both bounds belong to the range
        {"400", "499", "499", true},
        {"400", "499", "500", false},
        {"10", std::nullopt, "9", false}, // as numbers, not as text
        {"10", std::nullopt, "0010", true},
        {"2.1.0", std::nullopt, "2.10.0", true}, // semantic versions by their parts
        {"2.1.0", std::nullopt, "2.1.0-beta.1", false}, // a pre-release comes before its release
        {"400", std::nullopt, "4.1.7", false}, // a number and a version cannot be compared
        {"400", std::nullopt, "build-417", false},
        {"400", std::nullopt, "", false},
        {std::nullopt, "499", std::nullopt, false}, // no build: outside every bounded range
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.lowest.value_or("*") + ".." + test.highest.value_or("*") + " " +
                     test.build.value_or("(none)"));
        EXPECT_EQ((NativeBuildRange{test.lowest, test.highest}.admits(test.build)), test.admitted);
    }
}

// Published releases, the highest first, each running everywhere.
Publication releasesOf(const std::vector<std::string>& newestFirst)
{
    Publication publication;
    for (const std::string& version : newestFirst)
        publication.releases[version] = Release{.version = version, .archive = "bundle.zip", .checksum = "sum"};
    publication.newestFirst = newestFirst;
    return publication;
}

// 1.0.0 runs everywhere, 1.1.0 on builds from 400, 2.0.0 everywhere; above them the
// pre-release 2.1.0-beta.1.
Publication threeReleases()
{
    Publication publication = releasesOf({"2.1.0-beta.1", "2.0.0", "1.1.0", "1.0.0"});
    publication.releases["1.1.0"].nativeBuilds.lowest = "400";
    return publication;
}

// The version offered, or the refusal's error.
std::string outcome(const Offer& offer)
{
    if (const auto* release = std::get_if<const Release*>(&offer))
        return (*release)->version;
    if (const auto* refusal = std::get_if<Refusal>(&offer))
        return "refused: " + refusal->error;
    return "builtin";
}

DeviceRecord deviceRunning(const std::string& running, const std::string& build)
{
    DeviceRecord device;
    device.deviceId = "0b0e6f0c-1d2e-4f3a-8b4c-5d6e7f8a9b0c";
    device.versionName = running;
    device.versionBuild = "0.9.0";
    device.versionCode = build;
    return device;
}

TEST(UpdateServerOfferRule, LatestPassesOverHaltedPreReleasedAndUnrunnableVersionsButNeverGoesBelowWhatRuns)
{
    const Publication publication = threeReleases();
    struct Case {
        const char* name;
        std::string rule;
        std::set<std::string> halted;
        std::string build;
        std::string running; // the release the device runs, or builtin of version 0.9.0
        double rollout;
        std::string offered;
    };
    const std::vector<Case> cases = {
        {"nothing halted", "latest", {}, "417", "builtin", 100, "2.0.0"},
        {"the newest halted", "latest", {"2.0.0"}, "417", "builtin", 100, "1.1.0"},
        {"then one out of range", "latest", {"2.0.0"}, "350", "builtin", 100, "1.0.0"},
        {"two halted", "latest", {"2.0.0", "1.1.0"}, "417", "builtin", 100, "1.0.0"},
        {"every one halted", "latest", {"2.0.0", "1.1.0", "1.0.0"}, "417", "builtin", 100, "refused: version_halted"},
        {"never below what runs", "latest", {"2.0.0"}, "417", "1.5.0", 100, "refused: version_halted"},
        {"what runs answered as current", "latest", {"2.0.0"}, "417", "1.1.0", 100, "1.1.0"},
        {"a named version halted", "1.1.0", {"1.1.0"}, "417", "builtin", 100, "refused: version_halted"},
        {"a named version out of range", "1.1.0", {}, "350", "builtin", 100, "refused: no_compatible_version"},
        {"the newest not rolled out", "latest", {}, "417", "builtin", 0, "1.1.0"},
        {"outside the rollout, on the newest", "latest", {}, "417", "2.0.0", 0, "2.0.0"},
        {"outside the rollout, on a halted one", "latest", {"2.0.0"}, "417", "2.0.0", 0, "refused: version_halted"},
        {"outside a named rollout", "1.1.0", {}, "417", "builtin", 0, "refused: not_in_rollout"},
        {"a pre-release only by name", "2.1.0-beta.1", {}, "417", "builtin", 100, "2.1.0-beta.1"},
        {"on a pre-release, answered as current", "latest", {}, "417", "2.1.0-beta.1", 100, "2.1.0-beta.1"},
        // A newer release folder the server left out (its release.json unusable).
        {"on an unpublished newer version", "latest", {}, "417", "2.5.0", 100, "refused: no_newer_version"},
        {"a named version rolls back", "1.0.0", {}, "417", "2.0.0", 100, "1.0.0"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const update_server::Channel channel{.id = "production", .rule = test.rule, .rollout = test.rollout};
        EXPECT_EQ(outcome(update_server::offerFor(publication, channel, deviceRunning(test.running, test.build),
                                                  test.halted)),
                  test.offered);
    }
}

TEST(UpdateServerOfferRule, OnlyPreReleasesLeaveLatestWithNothingToOffer)
{
    const update_server::Channel channel{.id = "production"};
    EXPECT_EQ(outcome(update_server::offerFor(releasesOf({"1.0.0-rc.2", "1.0.0-rc.1"}), channel,
                                              deviceRunning("builtin", "417"), {})),
              "refused: no_release");
}

} // namespace
