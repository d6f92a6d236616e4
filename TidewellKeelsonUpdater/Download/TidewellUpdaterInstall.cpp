// Unpacking a downloaded archive into its bundle folder. Nothing half-unpacked is
// ever a bundle folder: the archive goes into a staging folder under the staging
// root, which becomes the bundle folder by one rename once every entry is written,
// checked and flushed to the disk.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include "TidewellKeelsonUpdater/Core/CustomError.h"
#include "TidewellKeelsonUpdater/Download/BundleArchive.h"
#include "TidewellKeelsonUpdater/Download/StagingFolder.h"

#include <optional>

namespace tidewell {

namespace fs = std::filesystem;

void TidewellUpdater::saveDownloaded(const fs::path& archive, const std::string& id, const fs::path& root, bool checked)
{
    std::error_code error;
    fs::create_directories(root, error);
    if (error) {
        logger_->error("Cannot createDirectory " + root.string());
        throw CustomError(CustomError::Kind::cannotCreateDirectory);
    }
    int unzipPercent = 0;
    notifyDownloadRaw(id, 75, false);

    ArchiveEntryHooks hooks;
    if (checked) {
        hooks.windowsPath = [this](const std::string& name) {
            logger_->error("unzip: Windows path is not supported, please use unix path as required by zip RFC: " +
                           name);
            sendStats("windows_path_fail");
        };
        hooks.canonicalPathFailure = [this](const std::string&) { sendStats("canonical_path_fail"); };
        hooks.directoryPathFailure = [this](const std::string&) { sendStats("directory_path_fail"); };
    }
    hooks.progress = [&](std::uint64_t entryNumber, std::uint64_t entryCount) {
        int percent = 75 + static_cast<int>(entryNumber * 100 / entryCount) * 6 / 100;
        if (percent != unzipPercent) {
            unzipPercent = percent;
            notifyDownloadRaw(id, percent, false);
        }
    };

    // Whatever is left in the staging folder goes with it, on every way out.
    std::optional<StagingFolder> staging;
    try {
        staging.emplace(stagingRoot());
        unpackArchive(archive, staging->path(), hooks);
    } catch (...) {
        sendStats("unzip_fail", getCurrentBundle().getVersionName());
        try {
            throw;
        } catch (const fs::filesystem_error&) {
            throw CustomError(CustomError::Kind::cannotUnzip);
        }
    }

    if (unflatFolder(staging->path(), root / id)) {
        error = staging->remove();
        if (error) {
            logger_->error("File not removed. " + staging->path().string());
            throw CustomError(CustomError::Kind::cannotDeleteDirectory);
        }
    }
    if (fs::exists(archive, error) && !fs::remove(archive, error))
        logger_->error("Could not delete source zip at " + archive.string() + ": " + error.message());
}

bool TidewellUpdater::unflatFolder(const fs::path& staging, const fs::path& destination)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    bool single = !error && entries.size() == 1 && entries.front().is_directory(error) && !error &&
        !fs::exists(staging / "index.html", error) && !error;
    if (!error) {
        // A folder already there is kept: publishing never replaces a non-empty one.
        error = publishFolder(single ? entries.front().path() : staging, destination);
    }
    if (error) {
        logger_->error("File not moved. source: " + staging.string() + " dest: " + destination.string());
        throw CustomError(CustomError::Kind::cannotUnflat);
    }
    return single;
}

} // namespace tidewell
