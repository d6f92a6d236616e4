#pragma once

// The native builds a release runs on. A native build is the app's build number,
// CFBundleVersion in its Info.json, which the device sends as "version_code" (its
// "version_build" is the app's version name, the builtin bundle's version). Two
// whole numbers compare as numbers ("9" < "10"), two semantic versions as semantic
// versions; a build of neither form, or one of each, cannot be placed.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace update_server {

// A whole number (digits only) or a semantic version.
bool isNativeBuild(std::string_view text);

// Nothing when the two cannot be compared.
std::optional<std::weak_ordering> compareNativeBuilds(std::string_view left, std::string_view right);

struct NativeBuildRange {
    std::optional<std::string> lowest;
    std::optional<std::string> highest;

    // A range without bounds admits every device, even one that sends no build; a
    // bounded one only a build known to lie within it.
    bool admits(const std::optional<std::string>& build) const;
};

} // namespace update_server
