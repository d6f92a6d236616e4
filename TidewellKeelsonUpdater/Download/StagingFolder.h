#pragma once

// Where a bundle is built before it is whole. Its files go into a fresh folder
// under the staging root; once every one is written and checked, the file system is
// flushed once and the finished folder becomes the bundle folder by one rename. So
// no bundle folder is ever seen half filled, nor with empty files after a power cut.

#include <filesystem>
#include <system_error>

namespace tidewell {

class StagingFolder {
public:
    // Makes a new folder under root (and root when missing). Throws
    // std::filesystem::filesystem_error.
    explicit StagingFolder(const std::filesystem::path& root);
    // Removes the folder with whatever was not moved out of it.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Removes the folder now; the failure, if any.
    std::error_code remove();

private:
    std::filesystem::path path_;
};

// Flushes the file system `built` is on, then renames `built` to `destination`
// (rename(2) never replaces a folder that holds anything). The flush makes every
// file written into the staging folder durable before the bundle folder appears.
std::error_code publishFolder(const std::filesystem::path& built, const std::filesystem::path& destination);

} // namespace tidewell
