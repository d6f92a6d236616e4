#pragma once

// The publish folder an update server serves from:
//   bundles/<version>/release.json    the release: an archive's checksum, or a manifest
//   bundles/<version>/bundle.zip      an archive as served
//   bundles/<version>/files/<path>    a manifest's files as served
//   channels.json                     the channels and the version rule of each
//   publish.generation                rewritten after every change, last: a number
//                                     one above the one before and a random token,
//                                     which tells the servers that share the
//                                     folder to read it again
// Version and channel names become folder names and URL parts, so they are held to
// letters, digits, ".", "-", "+" and "_" (not starting with "." or "-"), and the
// rule words "latest" and "builtin" are not version names.

#include "Platform/Store/PropertyValue.h"

#include <filesystem>
#include <string>

namespace bundletool {

inline constexpr const char* releaseFileName = "release.json";
inline constexpr const char* archiveFileName = "bundle.zip";
inline constexpr const char* channelsFileName = "channels.json";
inline constexpr const char* generationFileName = "publish.generation";

// Usage errors naming the bad name.
void checkVersionName(const std::string& version);
void checkChannelName(const std::string& channel);

// A folder named on the command line, absolute and without a trailing separator
// ("out/" names the folder "out").
std::filesystem::path folderPath(const std::string& argument);

std::filesystem::path releaseFolder(const std::filesystem::path& publishFolder, const std::string& version);

// JSON files, written atomically; throws ToolError (input/output).
void writeJsonFile(const std::filesystem::path& file, const platform::PropertyValue& value);
platform::PropertyValue readJsonFile(const std::filesystem::path& file);

// channels.json's contents; one "production" channel on rule "latest" when missing.
platform::PropertyDictionary readChannels(const std::filesystem::path& publishFolder);
void writeChannels(const std::filesystem::path& publishFolder, const platform::PropertyDictionary& channels);
// Writes the default channels when channels.json is missing.
void ensureChannels(const std::filesystem::path& publishFolder);

// Tells the servers that the folder changed: writes the next generation. Called
// after each change is whole.
void markChanged(const std::filesystem::path& publishFolder);

} // namespace bundletool
