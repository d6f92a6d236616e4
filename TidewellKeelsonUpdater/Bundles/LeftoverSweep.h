#pragma once

// The sweep at load (TidewellUpdater::sweepLeftovers): removes what a crash or a
// failed download leaves, and nothing a record or a marker still needs. Everything
// it looks for is made by a download and either finished with or given up by the
// process that made it, so it runs only while no download of this process runs.
// In this order:
//   - every entry of the staging root (bundles being built);
//   - the staging folders earlier versions unpacked into, directly in the library
//     directory and named by a bundle id;
//   - archives left between decryption and unpacking, "Documents/<id>", with the
//     temporary files of their interrupted writes;
//   - resume files that resume nothing: one without the other, or those of a
//     version already installed whole;
//   - DOWNLOADING records, with their bundle folders;
//   - bundle folders that no record names;
//   - the manifest cache's transient files, and the file lists of bundles gone;
// then the manifest cache is trimmed to its bound. The kept bundles (current, next,
// fallback: keptBundleIds) are never touched, nor the resume files that let the next
// archive download go on. One info line for each kind removed, with its count;
// removals that fail are logged and left for the next load.

#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell {

class Logger;
class TidewellUpdater;

class LeftoverSweep {
public:
    explicit LeftoverSweep(TidewellUpdater& updater);

    void run();

private:
    void removeStagingFolders();
    void removeLegacyStagingFolders();
    void removeDownloadedArchives();
    void removeSpentResumeFiles();
    void removeUnfinishedDownloads();
    void removeOrphanBundleFolders();
    void removeCacheLeftovers();

    // Every key of the user-defaults store that holds a record, as ids.
    std::set<std::string> recordIds() const;
    // The records that read as records, by id.
    std::vector<std::pair<std::string, BundleInfo>> readableRecords() const;
    bool isKept(const std::string& id) const;
    // The entry itself, a link and not what it points at; false (logged) on failure.
    bool remove(const std::filesystem::path& entry) const;
    void report(std::string_view kind, std::size_t count) const;

    TidewellUpdater& updater_;
    Logger& logger_;
};

} // namespace tidewell
