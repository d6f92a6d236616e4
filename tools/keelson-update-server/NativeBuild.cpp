/*
 * Orders native builds and tests whether one lies in a release's range. Both bounds are checked
 * through compareNativeBuilds(), which picks the whole-number or the semantic-version comparison
 * by the form of the two texts; a pair it cannot order counts as outside the range.
 */
#include "NativeBuild.h"

#include "Platform/Text/SemanticVersion.h"

#include <algorithm>
#include <cctype>

namespace update_server {

namespace {

bool isWholeNumber(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Compared as text once the leading zeros are gone: no number is too long.
std::weak_ordering compareWholeNumbers(std::string_view left, std::string_view right)
{
    // For all zeros find_first_not_of returns npos, which min turns into the full length: "0" and
    // "000" both become empty and compare equal.
    left.remove_prefix(std::min(left.find_first_not_of('0'), left.size()));
    right.remove_prefix(std::min(right.find_first_not_of('0'), right.size()));
    // Without leading zeros the longer number is the larger, as "10" is above "9"; at equal
    // length, text order is number order.
    if (left.size() != right.size())
        return left.size() <=> right.size();
    return left.compare(right) <=> 0;
}

} // namespace

bool isNativeBuild(std::string_view text)
{
    return isWholeNumber(text) || platform::SemanticVersion::parse(text).has_value();
}

std::optional<std::weak_ordering> compareNativeBuilds(std::string_view left, std::string_view right)
{
    if (isWholeNumber(left) && isWholeNumber(right))
        return compareWholeNumbers(left, right);
    auto leftVersion = platform::SemanticVersion::parse(left);
    auto rightVersion = platform::SemanticVersion::parse(right);
    if (leftVersion && rightVersion)
        return *leftVersion <=> *rightVersion;
    return std::nullopt;
}

bool NativeBuildRange::admits(const std::optional<std::string>& build) const
{
    if (!lowest && !highest)
        return true;
    if (!build)
        return false;
    // Bounds are inclusive: with lowest "10", build "10" passes, while "9" and the incomparable
    // "abc" do not.
    if (lowest) {
        auto order = compareNativeBuilds(*build, *lowest);
        if (!order || *order < 0)
            return false;
    }
    if (highest) {
        auto order = compareNativeBuilds(*build, *highest);
        if (!order || *order > 0)
            return false;
    }
    return true;
}

} // namespace update_server
