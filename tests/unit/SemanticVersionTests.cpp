/*
 * Feeds version texts to the parser and compares the results part by part, as text and by
 * precedence. Valid texts must survive the round trip through toString(), and refused ones must
 * name both the reason and the offending text. The ordering tests build their versions through
 * parsed(), so they depend on parsing being right.
 */
#include "Platform/Text/SemanticVersion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::SemanticVersion;

namespace {

SemanticVersion parsed(const std::string& text)
{
    auto result = SemanticVersion::parse(text);
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. The streamed
    // error() is evaluated only when the check fails, and the caller then goes on with a default
    // version.
    EXPECT_TRUE(result) << text << ": " << result.error();
    return result.value_or(SemanticVersion{});
}

TEST(SemanticVersionParse, ReadsEveryPartOfTheTextsSemVerShowsAsValid)
{
    struct Case {
        std::string text;
        SemanticVersion expected;
    };
    // The expected values list major, minor, patch, pre-release identifiers and build identifiers.
    // The long number is the largest that fits in 64 unsigned bits. Leading zeros are accepted in
    // build identifiers ("001") and in pre-release ones that contain a letter ("0a").
    const std::vector<Case> cases{
        {"0.0.0", {0, 0, 0}},
        {"1.9.0", {1, 9, 0}},
        {"10.20.30", {10, 20, 30}},
        {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0}},
        {"1.0.0-alpha", {1, 0, 0, {"alpha"}}},
        {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}}},
        {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}}},
        {"1.0.0-x.7.z.92", {1, 0, 0, {"x", "7", "z", "92"}}},
        {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}}},
        {"1.0.0-alpha+001", {1, 0, 0, {"alpha"}, {"001"}}},
        {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
        {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
        {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
        {"1.2.3-0a.00a", {1, 2, 3, {"0a", "00a"}}},
    };
    for (const auto& c : cases) {
        SemanticVersion version = parsed(c.text);
        // The parts are compared one by one because == ignores build metadata and would miss a
        // mistake there.
        EXPECT_EQ(version.major(), c.expected.major()) << c.text;
        EXPECT_EQ(version.minor(), c.expected.minor()) << c.text;
        EXPECT_EQ(version.patch(), c.expected.patch()) << c.text;
        EXPECT_EQ(version.preRelease(), c.expected.preRelease()) << c.text;
        EXPECT_EQ(version.build(), c.expected.build()) << c.text;
        EXPECT_EQ(version.toString(), c.text);
    }
}

TEST(SemanticVersionParse, RefusesWhatSemVerDoesNotAllowAndSaysWhy)
{
    struct Case {
        std::string text;
        std::string reason;
    };
    // The first hyphen ends the numeric core, which explains two reasons: "-1.0.0" has nothing in
    // front of it and so lacks its three parts, while "1.2.-3" has three parts of which the last
    // is empty. The number called too large is one above the 64-bit maximum.
    const std::vector<Case> cases{
        {"", "empty"},
        {"1", "MAJOR.MINOR.PATCH"},
        {"1.2", "MAJOR.MINOR.PATCH"},
        {"1.2.3.4", "MAJOR.MINOR.PATCH"},
        {"1.2.3-0123", "leading zero"},
        {"01.1.1", "leading zero"},
        {"1.01.1", "leading zero"},
        {"1.1.01", "leading zero"},
        {"v1.2.3", "not a number"},
        {" 1.2.3", "not a number"},
        {"1.2.3 ", "not a number"},
        {"1.2.-3", "not a number"},
        {"-1.0.0", "MAJOR.MINOR.PATCH"},
        {"1.2.3-", "empty identifier"},
        {"1.2.3-alpha..1", "empty identifier"},
        {"1.2.3+", "empty identifier"},
        {"1.2.3+build.", "empty identifier"},
        {"1.2.3-beta!", "character"},
        {"1.2.3+a_b", "character"},
        {"1.2.3-alpha+b+c", "character"},
        {"18446744073709551616.0.0", "too large"},
        {"1.a.3", "not a number"},
        {"..", "not a number"},
    };
    for (const auto& c : cases) {
        auto result = SemanticVersion::parse(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_NE(result.error().find(c.reason), std::string::npos) << c.text << ": " << result.error();
        EXPECT_NE(result.error().find("\"" + c.text + "\""), std::string::npos) << result.error();
    }
}

TEST(SemanticVersionOrder, FollowsSemVerPrecedenceExamples)
{
    // Numeric identifiers compare as numbers (beta.2 before beta.11) even beyond 64 bits, and rank
    // below those with letters. Letters compare by ASCII, so "A" precedes "a". A longer list wins
    // only when everything before it is equal: rc.1.1 follows rc.1 but precedes rc.2.
    const std::vector<std::vector<std::string>> ascendingChains{
        {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
         "1.0.0-rc.1", "1.0.0"},
        {"1.9.0", "1.10.0", "1.11.0"},
        {"0.9.99", "1.0.0-0", "1.0.0-1", "1.0.0-10", "1.0.0-A", "1.0.0-a", "1.0.0"},
        {"1.0.0-100", "1.0.0-99999999999999999999999", "1.0.0-alpha"},
        {"1.0.0-rc.1.1", "1.0.0-rc.2", "1.0.0"},
    };
    for (const auto& chain : ascendingChains) {
        // Checks every pair in both directions, not just neighbours: a chain of four gives six
        // pairs, so an order that is not transitive shows up.
        for (std::size_t lower = 0; lower < chain.size(); ++lower) {
            for (std::size_t higher = lower + 1; higher < chain.size(); ++higher) {
                EXPECT_LT(parsed(chain[lower]), parsed(chain[higher])) << chain[lower] << " < " << chain[higher];
                EXPECT_GT(parsed(chain[higher]), parsed(chain[lower])) << chain[higher] << " > " << chain[lower];
            }
        }
    }
}

TEST(SemanticVersionOrder, IgnoresBuildMetadata)
{
    EXPECT_EQ(parsed("1.0.0+a"), parsed("1.0.0+b"));
    EXPECT_EQ(parsed("1.0.0-rc.1+x"), parsed("1.0.0-rc.1"));
    // If build metadata counted, "zzz" would sort after "000"; the pre-release alone decides.
    EXPECT_LT(parsed("1.0.0-alpha+zzz"), parsed("1.0.0+000"));
    EXPECT_NE(parsed("1.0.0-alpha"), parsed("1.0.0"));
}

} // namespace
