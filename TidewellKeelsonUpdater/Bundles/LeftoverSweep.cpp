// The sweep's phases, and the core's entry point into it.

#include "TidewellKeelsonUpdater/Bundles/LeftoverSweep.h"

#include "Platform/Store/AtomicFile.h"
#include "TidewellKeelsonUpdater/Bundles/BundleId.h"
#include "TidewellKeelsonUpdater/Bundles/BundleRecordStore.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Download/ManifestCache.h"

#include <fstream>
#include <system_error>

namespace tidewell {

namespace fs = std::filesystem;

namespace {

// The folder's entries; none when it cannot be read (most often: it is not there).
std::vector<fs::directory_entry> entriesOf(const fs::path& folder)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        entries.push_back(*entry);
    return entries;
}

// What the entry itself is: a link to a folder is not a folder here.
fs::file_status ownStatus(const fs::directory_entry& entry)
{
    std::error_code error;
    fs::file_status status = entry.symlink_status(error);
    return error ? fs::file_status(fs::file_type::none) : status;
}

bool entryExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Every zip archive, even an empty one, starts with "PK".
bool startsLikeAZip(const fs::path& file)
{
    char head[2] = {};
    std::ifstream stream(file, std::ios::binary);
    return stream.read(head, sizeof head) && head[0] == 'P' && head[1] == 'K';
}

} // namespace

void TidewellUpdater::sweepLeftovers() { LeftoverSweep(*this).run(); }

LeftoverSweep::LeftoverSweep(TidewellUpdater& updater) : updater_(updater), logger_(*updater.logger_) {}

void LeftoverSweep::run()
{
    removeStagingFolders();
    removeLegacyStagingFolders();
    removeDownloadedArchives();
    removeSpentResumeFiles();
    removeUnfinishedDownloads();
    removeOrphanBundleFolders();
    removeCacheLeftovers();
    updater_.trimManifestCache();
}

// Nothing in the staging root outlives the process that made it.
void LeftoverSweep::removeStagingFolders()
{
    std::size_t removed = 0;
    for (const fs::directory_entry& entry : entriesOf(updater_.stagingRoot()))
        removed += remove(entry.path());
    report("staging folders", removed);
}

// Earlier versions unpacked into "<library directory>/<fresh bundle id>". Only
// folders of exactly that shape go, and that is safe: the library directory's own
// folders (Caches, Preferences, NoCloud, kvstore, Keychain, Cookies, WebKit) never
// have a name of ten letters and digits, and nothing else puts a folder there.
void LeftoverSweep::removeLegacyStagingFolders()
{
    std::size_t removed = 0;
    for (const fs::directory_entry& entry : entriesOf(updater_.libraryDir_))
        if (hasBundleIdShape(entry.path().filename().string()) && fs::is_directory(ownStatus(entry)))
            removed += remove(entry.path());
    report("legacy staging folders", removed);
}

// An archive is never needed once the process that decrypted it is gone. The
// documents directory is the game's too, so only regular files named by a bundle
// id go, and of those only a record's id or a file that reads as a zip archive: a
// game's own "savegame01" stays. The resume files do not have the shape.
void LeftoverSweep::removeDownloadedArchives()
{
    const std::set<std::string> records = recordIds();
    // Decryption writes an archive through a temporary file a crash may leave.
    for (const std::string& id : records)
        platform::removeAtomicWriteLeftovers(updater_.documentsDir_ / id);
    platform::removeAtomicWriteLeftovers(updater_.downloadMarkerFile());
    std::size_t removed = 0;
    for (const fs::directory_entry& entry : entriesOf(updater_.documentsDir_)) {
        const std::string name = entry.path().filename().string();
        if (!hasBundleIdShape(name) || !fs::is_regular_file(ownStatus(entry)))
            continue;
        if (records.contains(name) || startsLikeAZip(entry.path()))
            removed += remove(entry.path());
    }
    report("downloaded archives", removed);
}

// The resume files go together: one without the other resumes nothing (the
// process died while removing them), and a version already installed whole is
// never downloaded again.
void LeftoverSweep::removeSpentResumeFiles()
{
    const fs::path partial = updater_.partialDownloadFile();
    const fs::path marker = updater_.downloadMarkerFile();
    bool spent = entryExists(partial) != entryExists(marker);
    if (!spent && entryExists(marker)) {
        std::ifstream stream(marker, std::ios::binary);
        const std::string version(std::istreambuf_iterator<char>(stream), {});
        for (const auto& [id, record] : readableRecords())
            spent = spent ||
                (record.getVersionName() == version &&
                 (record.status() == BundleStatus::PENDING || record.status() == BundleStatus::SUCCESS) &&
                 updater_.bundleExists(id));
    }
    std::size_t removed = 0;
    if (spent)
        for (const fs::path& file : {partial, marker})
            removed += entryExists(file) && remove(file);
    report("spent resume files", removed);
}

// No download runs yet, so a DOWNLOADING record is one a crash interrupted. The
// record stays when its folder cannot be removed, so the next load tries again.
void LeftoverSweep::removeUnfinishedDownloads()
{
    std::size_t removed = 0;
    for (const auto& [id, record] : readableRecords()) {
        if (record.status() != BundleStatus::DOWNLOADING || isKept(id))
            continue;
        std::optional<fs::path> folder = updater_.getBundleDirectory(id);
        if (folder && entryExists(*folder) && !remove(*folder))
            continue;
        updater_.saveBundleInfo(id, std::nullopt);
        ++removed;
    }
    report("unfinished downloads", removed);
}

// A record, even one that does not read, keeps its folder.
void LeftoverSweep::removeOrphanBundleFolders()
{
    std::size_t removed = 0;
    for (const fs::directory_entry& entry : entriesOf(updater_.bundleRoot())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") || !fs::is_directory(ownStatus(entry)) || isKept(name) ||
            updater_.defaults_.object(name + TidewellUpdater::INFO_SUFFIX))
            continue;
        removed += remove(entry.path());
    }
    report("orphan bundle folders", removed);
}

void LeftoverSweep::removeCacheLeftovers()
{
    const ManifestCache cache(updater_.cacheFolder());
    report("manifest cache temporary files", cache.removeTemporaryFiles());
    report("file lists of removed bundles", cache.forgetBundlesExcept([this](const std::string& id) {
        std::optional<fs::path> folder = updater_.getBundleDirectory(id);
        std::error_code error;
        return folder && fs::is_directory(fs::symlink_status(*folder, error));
    }));
}

std::set<std::string> LeftoverSweep::recordIds() const
{
    const std::string& suffix = TidewellUpdater::INFO_SUFFIX;
    std::set<std::string> ids;
    for (const auto& [key, value] : updater_.defaults_.dictionaryRepresentation())
        if (key.size() > suffix.size() && key.ends_with(suffix))
            ids.insert(key.substr(0, key.size() - suffix.size()));
    return ids;
}

std::vector<std::pair<std::string, BundleInfo>> LeftoverSweep::readableRecords() const
{
    std::vector<std::pair<std::string, BundleInfo>> records;
    for (const std::string& id : recordIds())
        if (auto record = loadObject(updater_.defaults_, id + TidewellUpdater::INFO_SUFFIX))
            records.emplace_back(id, std::move(record).value());
    return records;
}

// Read afresh each time: the page may switch bundles while the sweep runs.
bool LeftoverSweep::isKept(const std::string& id) const { return updater_.keptBundleIds().contains(id); }

bool LeftoverSweep::remove(const fs::path& entry) const
{
    std::error_code error;
    fs::remove_all(entry, error);
    if (error)
        logger_.error("Failed to remove the leftover " + entry.string() + ": " + error.message());
    return !error;
}

void LeftoverSweep::report(std::string_view kind, std::size_t count) const
{
    if (count > 0)
        logger_.info("Removed leftovers: " + std::to_string(count) + " " + std::string(kind));
}

} // namespace tidewell
