/*
 * Adds up the needed bytes for each device and compares each sum with what that device has free. A
 * directory that does not exist yet is judged by its nearest existing ancestor. The first device
 * that falls short, in order of device number, gives the error.
 */
#include "TidewellKeelsonUpdater/Download/FreeSpace.h"

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace tidewell {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t megabyte = 1024 * 1024;

struct FileSystem {
    dev_t device = 0;
    std::uint64_t available = 0;
};

// The file system a directory will be made on: its own, or its nearest existing
// ancestor's.
std::optional<FileSystem> fileSystemOf(fs::path directory)
{
    std::error_code error;
    // An absolute path makes the climb below end at the root; a relative one would run out into an
    // empty path.
    directory = fs::absolute(directory, error).lexically_normal();
    if (error)
        return std::nullopt;
    struct stat status {};
    // With only "/data" existing, "/data/a/b" takes two steps up. Just a missing path leads
    // upwards; another error, such as denied access, gives no answer.
    while (::stat(directory.c_str(), &status) != 0) {
        if (errno != ENOENT || directory == directory.root_path())
            return std::nullopt;
        directory = directory.parent_path();
    }
    struct statvfs space {};
    if (::statvfs(directory.c_str(), &space) != 0)
        return std::nullopt;
    // Widened before multiplying, so the block count times the block size is computed in 64 bits.
    return FileSystem{status.st_dev, static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize};
}

} // namespace

platform::Result<void> checkFreeSpace(const std::vector<SpaceNeed>& needs)
{
    struct Demand {
        std::uint64_t bytes = 0;
        std::uint64_t available = 0;
    };
    std::map<dev_t, Demand> demands;
    for (const SpaceNeed& need : needs) {
        std::optional<FileSystem> fileSystem = fileSystemOf(need.directory);
        if (!fileSystem)
            continue;
        Demand& demand = demands[fileSystem->device];
        demand.bytes += need.bytes;
        demand.available = fileSystem->available;
    }
    for (const auto& [device, demand] : demands) {
        if (demand.bytes <= demand.available)
            continue;
        // Rounded apart, so the two numbers never read as if the update fitted.
        std::uint64_t neededMegabytes = (demand.bytes + megabyte - 1) / megabyte;
        // Needing 10,485,761 bytes with 10,485,760 free reads as 11 MB needed and 10 MB free.
        std::uint64_t freeMegabytes = demand.available / megabyte;
        return platform::unexpected(platform::Error{freeSpaceErrorDomain, ENOSPC,
                                                    "Not enough free space for the update: needs " +
                                                        std::to_string(neededMegabytes) + " MB, " +
                                                        std::to_string(freeMegabytes) + " MB free"});
    }
    return {};
}

} // namespace tidewell
