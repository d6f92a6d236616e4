#pragma once

// --min-native-build and --max-native-build of pack and manifest: the native builds
// (the app's build numbers, CFBundleVersion) a release runs on, written into its
// release.json as "min_native_build" and "max_native_build". An update server
// offers the release only to devices within the range.

#include "Platform/Store/PropertyValue.h"
#include "tools/keelson-bundle/CommandLine.h"

namespace bundletool {

inline constexpr const char* minNativeBuildOption = "min-native-build";
inline constexpr const char* maxNativeBuildOption = "max-native-build";

// The release.json members the options give (none without them); a usage error for
// a bound that is neither a whole number nor a semantic version, for two bounds of
// different kinds and for a lowest above the highest.
platform::PropertyDictionary nativeBuildRange(const Arguments& arguments);

} // namespace bundletool
