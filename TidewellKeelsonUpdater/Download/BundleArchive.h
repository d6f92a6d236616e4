#pragma once

// Unpacking a bundle's zip archive (minizip) into a folder: files overwritten,
// stored modification dates and permissions applied (without set-id or sticky
// bits), "__MACOSX/" entries skipped, names ending in "/" or "\" made directories,
// an entry named *.zip (any case) unpacked where it lies and removed (one level of
// nesting), a CRC mismatch a failure.
//
// No entry is ever written outside the destination: a name that resolves outside
// it after "." and ".." are applied, an absolute name, a name holding a NUL byte and
// a symbolic-link entry all fail the unpack with a CanonicalPathError, before
// anything of that entry is written. No symbolic link is ever made, so no path
// inside the destination leads out of it.
//
// Failures are thrown: UpdaterError (CanonicalPathError; the file error of a folder
// that cannot be made) or CustomError (cannotUnzip for an unreadable archive or
// entry, cannotWrite for a file that cannot be written).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tidewell {

struct ArchiveEntryHooks {
    // A name with a backslash (still unpacked, the backslash as part of the name).
    std::function<void(const std::string& name)> windowsPath;
    // An entry refused for its path, before the unpack fails.
    std::function<void(const std::string& name)> canonicalPathFailure;
    // A file's folder that could not be made, before the unpack fails.
    std::function<void(const std::string& name)> directoryPathFailure;
    // Before each top-level entry is written: its number (from 1) and the count,
    // never below the number.
    std::function<void(std::uint64_t entryNumber, std::uint64_t entryCount)> progress;
};

void unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                   const ArchiveEntryHooks& hooks);

} // namespace tidewell
