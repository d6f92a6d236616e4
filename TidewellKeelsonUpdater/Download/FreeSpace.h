#pragma once

// Whether the file systems of the data container have room for what a download is
// about to write, asked before the first byte so that a download that cannot fit
// stops at once instead of filling the disk.

#include "Platform/Base/Result.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tidewell {

// Not enough room; the code is ENOSPC.
inline constexpr const char* freeSpaceErrorDomain = "TidewellUpdater.FreeSpace";

struct SpaceNeed {
    std::filesystem::path directory; // where the bytes go; it need not exist yet
    std::uint64_t bytes = 0;
};

// Needs whose directories lie on one file system add up; each file system must
// have its sum available (statvfs's f_bavail, what an unprivileged process may
// still write). A file system that cannot be asked refuses nothing. The error:
// "Not enough free space for the update: needs N MB, M MB free".
platform::Result<void> checkFreeSpace(const std::vector<SpaceNeed>& needs);

} // namespace tidewell
