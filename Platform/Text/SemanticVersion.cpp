/*
 * Reads, writes and orders semantic versions. parse cuts the text from its end, first the build
 * metadata, then the pre-release, until just the three numbers remain. The checking helpers return
 * an error text or nothing and store what they read through a reference, while parse puts the
 * whole input in front of any error. Comparison works on the stored strings and relies on numeric
 * pre-release identifiers having no leading zeros, which parse enforces.
 */
#include "Platform/Text/SemanticVersion.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>

namespace platform {

namespace {

bool isDigits(std::string_view text)
{
    // all_of is true for an empty range, so emptiness has to be ruled out separately.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifierCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The result has at least one part, and empty parts are kept so that callers can report them: ""
// gives one empty part, "1..2" gives "1", "" and "2". The parts are views into the text and must
// not outlive it.
std::vector<std::string_view> splitOnDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto dot = text.find('.', start);
        // For the last part dot is npos, and the huge count that results is cut to the end of the
        // text by substr.
        parts.push_back(text.substr(start, dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// The problem with one numeric part (major, minor, patch), or nothing.
std::optional<std::string> numberError(std::string_view part, std::string_view name, std::uint64_t& value)
{
    if (!isDigits(part))
        return std::string(name) + " version \"" + std::string(part) + "\" is not a number";
    if (part.size() > 1 && part.front() == '0')
        return std::string(name) + " version \"" + std::string(part) + "\" has a leading zero";
    // The part is known to be all digits by now, so the conversion can fail only by overflow:
    // 18446744073709551615 is the largest number accepted.
    auto [end, failure] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (failure != std::errc{} || end != part.data() + part.size())
        return std::string(name) + " version \"" + std::string(part) + "\" is too large";
    return std::nullopt;
}

// Pre-release identifiers may not have leading zeros when numeric; build
// identifiers may.
std::optional<std::string> identifiersError(std::string_view section, std::string_view name,
                                            bool numericMayLeadWithZero, std::vector<std::string>& identifiers)
{
    // An empty section still yields one empty identifier, so "1.0.0-" and "1.0.0+" are refused.
    for (auto identifier : splitOnDots(section)) {
        if (identifier.empty())
            return std::string(name) + " has an empty identifier";
        if (!std::all_of(identifier.begin(), identifier.end(), isIdentifierCharacter))
            return std::string(name) + " identifier \"" + std::string(identifier) +
                "\" has a character other than ASCII letters, digits and hyphens";
        // "rc.01" fails here, while "0" and "01a" pass: a single zero leads nothing, and a letter
        // makes the identifier non-numeric.
        if (!numericMayLeadWithZero && isDigits(identifier) && identifier.size() > 1 && identifier.front() == '0')
            return std::string(name) + " identifier \"" + std::string(identifier) + "\" has a leading zero";
        identifiers.emplace_back(identifier);
    }
    return std::nullopt;
}

std::weak_ordering compareIdentifiers(const std::string& left, const std::string& right)
{
    const bool leftNumeric = isDigits(left);
    const bool rightNumeric = isDigits(right);
    if (leftNumeric && rightNumeric) {
        // Without leading zeros, the longer number is the larger one, whatever its size.
        if (left.size() != right.size())
            return left.size() <=> right.size();
        // Digit strings of equal length sort as text just as they do as numbers, so nothing is
        // converted and no identifier is too long to compare.
        return left <=> right;
    }
    if (leftNumeric != rightNumeric)
        return leftNumeric ? std::weak_ordering::less : std::weak_ordering::greater;
    return left <=> right;
}

std::string joined(const std::vector<std::string>& identifiers)
{
    std::string text;
    for (const auto& identifier : identifiers)
        text.append(text.empty() ? "" : ".").append(identifier);
    return text;
}

} // namespace

Result<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text)
{
    auto failure = [&](std::string reason) {
        return unexpected("Invalid semantic version \"" + std::string(text) + "\": " + std::move(reason));
    };
    if (text.empty())
        return failure("the text is empty");

    SemanticVersion version;
    std::string_view core = text;
    // The build metadata must go first because it may contain hyphens: "1.0.0+a-b" has no
    // pre-release. A second '+' stays in the section and fails the character check.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        if (auto error = identifiersError(core.substr(plus + 1), "build metadata", true, version.build_))
            return failure(*error);
        core = core.substr(0, plus);
    }
    // The first hyphen separates, and later ones belong to the identifiers: "1.0.0-a-b" has the
    // single identifier "a-b".
    if (auto hyphen = core.find('-'); hyphen != std::string_view::npos) {
        if (auto error = identifiersError(core.substr(hyphen + 1), "pre-release", false, version.preRelease_))
            return failure(*error);
        core = core.substr(0, hyphen);
    }

    auto numbers = splitOnDots(core);
    if (numbers.size() != 3)
        return failure("expected MAJOR.MINOR.PATCH, found \"" + std::string(core) + "\"");
    if (auto error = numberError(numbers[0], "major", version.major_))
        return failure(*error);
    if (auto error = numberError(numbers[1], "minor", version.minor_))
        return failure(*error);
    if (auto error = numberError(numbers[2], "patch", version.patch_))
        return failure(*error);
    return version;
}

std::string SemanticVersion::toString() const
{
    std::string text = std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
    if (!preRelease_.empty())
        text += "-" + joined(preRelease_);
    if (!build_.empty())
        text += "+" + joined(build_);
    return text;
}

// The numbers decide first. If they are equal and a pre-release list is empty, two bools are
// compared with the operands swapped: for 1.0.0 against 1.0.0-rc this is true against false, so
// the release is greater, and two releases are equal.
std::weak_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const
{
    if (auto order = std::tie(major_, minor_, patch_) <=> std::tie(other.major_, other.minor_, other.patch_);
        order != 0)
        return order;
    // A release is above all of its pre-releases.
    if (preRelease_.empty() || other.preRelease_.empty())
        return !other.preRelease_.empty() <=> !preRelease_.empty();
    // Both lists have entries here, and the first differing pair decides: in alpha.1 against
    // alpha.beta the numeric 1 is lower.
    for (std::size_t index = 0; index < std::min(preRelease_.size(), other.preRelease_.size()); ++index) {
        if (auto order = compareIdentifiers(preRelease_[index], other.preRelease_[index]); order != 0)
            return order;
    }
    return preRelease_.size() <=> other.preRelease_.size();
}

} // namespace platform
