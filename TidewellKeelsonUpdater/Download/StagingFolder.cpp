/*
 * Creates and removes the folder a bundle is built in, and turns a finished one into the bundle
 * folder. After publishFolder has renamed it, the destructor finds nothing at the old path, so the
 * published bundle stays.
 */
#include "TidewellKeelsonUpdater/Download/StagingFolder.h"

#include "TidewellKeelsonUpdater/Bundles/BundleId.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tidewell {

namespace fs = std::filesystem;

StagingFolder::StagingFolder(const fs::path& root)
{
    fs::create_directories(root);
    // A folder left by a process that was killed would bring its files along.
    do
        path_ = root / randomBundleId();
    while (!fs::create_directory(path_));
}

StagingFolder::~StagingFolder() { remove(); }

std::error_code StagingFolder::remove()
{
    std::error_code error;
    fs::remove_all(path_, error);
    return error;
}

std::error_code publishFolder(const fs::path& built, const fs::path& destination)
{
    const int descriptor = ::open(built.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return {errno, std::generic_category()};
    const int flushed = ::syncfs(descriptor);
    // Saved before close, which may overwrite errno.
    const int flushError = errno;
    ::close(descriptor);
    if (flushed != 0)
        return {flushError, std::generic_category()};
    // Reached only after a successful flush; otherwise the folder stays where it was built.
    std::error_code error;
    fs::rename(built, destination, error);
    return error;
}

} // namespace tidewell
