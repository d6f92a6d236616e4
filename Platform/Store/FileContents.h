#pragma once

// Reading a whole file, and putting aside one that cannot be read as what it
// should hold (a torn or foreign store), so its bytes stay for a person to look at.
//
// Failures of readWholeFile and moveCorruptFileAside are
// Error{"platform.file", errno, "<what> <path>: <reason>"}; those of loadFileBytes
// are GLib's file errors (domain "g-file-error-quark"), as the web engine reports them.

#include "Platform/Base/Result.h"
#include "Platform/Base/SharedBytes.h"

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

Result<std::string> readWholeFile(const std::filesystem::path& file);

enum class FileBytesAccess {
    readAtOnce,
    // The pages are read as the bytes are used: for large files read in pieces.
    mapped,
};

Result<SharedBytes> loadFileBytes(const std::filesystem::path& file, FileBytesAccess access);

// A character or block device, a pipe or a socket: a file with no end to read up
// to, or one whose reader blocks until someone writes.
bool isDeviceOrPipe(const std::filesystem::path& file);

// The GLib file error that refuses such a file: "not a regular file: <path>".
Error notRegularFileError(const std::filesystem::path& file);

// The GLib file error loadFileBytes gives a file that is not there, for answering
// as if a file were missing: "Failed to open file “<path>”: No such file or directory".
Error missingFileError(const std::filesystem::path& file);

// Renames the file to "<file>.corrupt-<UTC time, e.g. 20250102T030405.678Z>" and
// returns the new path.
Result<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& file);

} // namespace platform
