#pragma once

// One archive download (TidewellUpdater::download): the resume files, the transfer,
// the room it needs on disk, decryption, the checksum and the unpack into a new
// bundle folder. Used once: construct, then run() on a background thread.

#include "Platform/Base/Result.h"
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tidewell {

class Logger;
class TidewellUpdater;

class ArchiveDownload {
public:
    ArchiveDownload(TidewellUpdater& updater, std::string url, std::string version, std::string sessionKey);

    BundleInfo run();

private:
    void prepareResumeFiles();
    void findResumeOffset();
    void createDownloadingRecord();
    void transfer();
    platform::Result<void> roomFor(std::uint64_t archiveSize) const;
    void checkRoomToUnpack();
    void decryptIntoArchive();
    void unpack();
    BundleInfo settle();
    void removeResumeFiles() const;
    void storeFailure(const std::string& checksum);

    TidewellUpdater& updater_;
    Logger& logger_;
    const std::string url_;
    const std::string version_;
    const std::string sessionKey_;
    const std::filesystem::path partial_;
    const std::filesystem::path marker_;

    std::string id_;
    std::uint64_t offset_ = 0;
    std::filesystem::path archive_;
    std::string checksum_;
};

} // namespace tidewell
