#pragma once

// Semantic versions as Semantic Versioning 2.0.0 defines them: MAJOR.MINOR.PATCH,
// an optional pre-release ("-" and dot-separated identifiers) and optional build
// metadata ("+" and dot-separated identifiers), read strictly: no "v" prefix, no
// missing parts, no leading zeros in numbers, no white space.
//
// Versions order by precedence: major, minor and patch numerically, then a
// pre-release version below the release itself, pre-release identifiers one by
// one (numeric ones numerically and below alphanumeric ones, those in ASCII
// order, a longer list above its own prefix). Build metadata plays no part, so
// 1.0.0+a == 1.0.0+b.

#include "Platform/Base/Result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class SemanticVersion {
public:
    SemanticVersion() = default;
    SemanticVersion(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                    std::vector<std::string> preRelease = {}, std::vector<std::string> build = {})
        : major_(major), minor_(minor), patch_(patch), preRelease_(std::move(preRelease)), build_(std::move(build))
    {
    }

    // The version, or what is wrong with the text.
    static Result<SemanticVersion, std::string> parse(std::string_view text);

    std::uint64_t major() const { return major_; }
    std::uint64_t minor() const { return minor_; }
    std::uint64_t patch() const { return patch_; }
    const std::vector<std::string>& preRelease() const { return preRelease_; }
    const std::vector<std::string>& build() const { return build_; }

    // The text parse() reads back: "1.2.3-rc.1+build.5".
    std::string toString() const;

    std::weak_ordering operator<=>(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }

private:
    std::uint64_t major_ = 0;
    std::uint64_t minor_ = 0;
    std::uint64_t patch_ = 0;
    std::vector<std::string> preRelease_;
    std::vector<std::string> build_;
};

} // namespace platform
