/*
 * Turns the two native build options into release members. Each bound is checked by itself first,
 * then the pair is compared, and only the bounds that were given become members, so no options
 * give an empty dictionary.
 */
#include "tools/keelson-bundle/NativeBuildOptions.h"

#include "tools/keelson-bundle/ToolError.h"
#include "tools/keelson-update-server/NativeBuild.h"

namespace bundletool {

namespace {

std::optional<std::string> bound(const Arguments& arguments, const std::string& option)
{
    auto value = arguments.value(option);
    if (value && !update_server::isNativeBuild(*value))
        usageError("--" + option + " needs a build number or a semantic version, not \"" + *value + "\"");
    return value;
}

} // namespace

platform::PropertyDictionary nativeBuildRange(const Arguments& arguments)
{
    const auto lowest = bound(arguments, minNativeBuildOption);
    const auto highest = bound(arguments, maxNativeBuildOption);
    if (lowest && highest) {
        // An empty result means the two bounds cannot be compared. Whole numbers and semantic
        // versions do not mix.
        auto order = update_server::compareNativeBuilds(*lowest, *highest);
        if (!order)
            usageError("--min-native-build " + *lowest + " and --max-native-build " + *highest +
                       " are not of one kind: two build numbers or two semantic versions");
        // Equal bounds pass and name a single build: 42 and 42 is a valid range.
        if (*order > 0)
            usageError("--min-native-build " + *lowest + " is above --max-native-build " + *highest);
    }
    platform::PropertyDictionary members;
    if (lowest)
        members.emplace("min_native_build", *lowest);
    if (highest)
        members.emplace("max_native_build", *highest);
    return members;
}

} // namespace bundletool
