#pragma once

// Whether the web bundle installed by a live update may still be used at start-up:
// only while the application binary is the one that installed it. The versions of
// the binary seen last and the installed bundle's folder are kept in the key-value
// store ("lastBinaryVersionCode", "lastBinaryVersionName", "serverBasePath").

#include "Keelson/KeyValueStore.h"
#include "Platform/App/InfoPlist.h"

#include <filesystem>
#include <optional>

namespace keelson {

namespace InstalledBundleKey {
inline const std::string lastBinaryVersionCode = "lastBinaryVersionCode";
inline const std::string lastBinaryVersionName = "lastBinaryVersionName";
inline const std::string serverBasePath = "serverBasePath";
} // namespace InstalledBundleKey

// True when the property list names both versions (as texts) and either differs
// from the one stored, or none is stored (unreadable counts as none).
bool isNewBinary(const platform::InfoPlist& infoPlist, const KeyValueStore& store);

// After an update of the binary: stores its versions and forgets the installed
// bundle. Nothing when either version is missing; store failures are ignored.
void forgetBundleOfOldBinary(const platform::InfoPlist& infoPlist, const KeyValueStore& store);

// The folder of the installed bundle: <library>/NoCloud/harrow_built_snapshots/
// followed by the last component of the stored path; none when nothing (or an empty
// or unreadable text) is stored.
std::optional<std::filesystem::path> installedBundleFolder(const KeyValueStore& store,
                                                           const std::filesystem::path& libraryDirectory);

} // namespace keelson
