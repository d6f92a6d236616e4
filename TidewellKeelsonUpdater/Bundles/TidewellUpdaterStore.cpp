// The bundle store of TidewellUpdater: records, markers and bundle folders.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include "TidewellKeelsonUpdater/Bundles/BundleRecordStore.h"

#include <regex>
#include <system_error>

namespace tidewell {

namespace fs = std::filesystem;

namespace {

BundleInfo builtinRecord()
{
    return BundleInfo(BundleInfo::ID_BUILTIN, "", BundleStatus::SUCCESS, BundleInfo::DOWNLOADED_BUILTIN, "");
}

// Stands in where no usable record exists, so lookups can return a BundleInfo and not an optional.
// The status tells the cases apart: ERROR when there was no id, PENDING when the id's record could
// not be read.
BundleInfo placeholderRecord(std::string id, BundleStatus status)
{
    return BundleInfo(std::move(id), "", status, BundleInfo::DOWNLOADED_BUILTIN, "");
}

bool isPlainFolderName(const std::string& name)
{
    // An empty name would make bundleRoot_ / name the root itself, and an absolute one would
    // replace the root altogether. A NUL is refused because system calls stop at it: "a\0b" would
    // act on "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos;
}

// True only when something was there and is gone now.
bool removeFolder(const fs::path& folder)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error)))
        return false;
    fs::remove_all(folder, error);
    return !error;
}

} // namespace

// ---- Records

BundleInfo TidewellUpdater::getBundleInfo(const std::optional<std::string>& id) const
{
    const std::string name = id.value_or(BundleInfo::VERSION_UNKNOWN);
    if (name == BundleInfo::ID_BUILTIN)
        return builtinRecord();
    if (name == BundleInfo::VERSION_UNKNOWN)
        return placeholderRecord(name, BundleStatus::ERROR);
    auto loaded = loadObject(defaults_, name + INFO_SUFFIX);
    // A folder without a readable record therefore still gets an entry in list(false), and
    // bundleExists does not take it for deleted.
    if (!loaded) {
        logger_->error("Failed to parse info for bundle [" + name + "] " + std::string(describe(loaded.error())));
        return placeholderRecord(name, BundleStatus::PENDING);
    }
    return std::move(loaded).value();
}

std::optional<BundleInfo> TidewellUpdater::getBundleInfoByVersionName(const std::string& version) const
{
    for (BundleInfo& record : list(false)) {
        if (record.getVersionName() == version)
            return std::move(record);
    }
    return std::nullopt;
}

void TidewellUpdater::saveBundleInfo(const std::string& id, const std::optional<BundleInfo>& bundle)
{
    // Keeps the fixed records out of the store. setNextBundle relies on this: for builtin it still
    // calls setBundleStatus, which ends here with nothing written.
    if (bundle && (bundle->isBuiltin() || bundle->isUnknown())) {
        logger_->info("Not saving info for bundle [" + id + "] " + bundle->toString());
        return;
    }
    if (bundle) {
        BundleInfo stored = bundle->setId(id);
        logger_->info("Storing info for bundle [" + id + "] " + stored.toString());
        if (auto saved = saveObject(defaults_, id + INFO_SUFFIX, stored); !saved)
            logger_->error("Failed to save info for bundle [" + id + "] " + std::string(describe(saved.error())));
    } else {
        logger_->info("Removing info for bundle [" + id + "]");
        defaults_.remove(id + INFO_SUFFIX);
    }
    defaults_.synchronize();
}

void TidewellUpdater::setBundleStatus(const std::string& id, BundleStatus status)
{
    logger_->info("Setting status for bundle [" + id + "] to " + std::string(bundleStatusCaseName(status)));
    // For an id without a record this is the placeholder, so setting a status creates a record.
    BundleInfo record = getBundleInfo(id);
    saveBundleInfo(id, record.setStatus(bundleStatusText(status).text));
}

// ---- Markers

void TidewellUpdater::writeMarker(const std::string& key, const std::optional<std::string>& value)
{
    if (value)
        defaults_.set(key, *value);
    else
        defaults_.remove(key);
    defaults_.synchronize();
}

std::string TidewellUpdater::getCurrentBundleId() const
{
    std::string path = defaults_.string(KEL_SERVER_PATH).value_or(DEFAULT_FOLDER);
    if (path.empty())
        return BundleInfo::ID_BUILTIN;
    // The id is the last path component: "/x/abc" gives "abc". Without a slash rfind returns npos,
    // and npos + 1 wraps to 0, so the whole text is the id.
    return path.substr(path.rfind('/') + 1);
}

BundleInfo TidewellUpdater::getCurrentBundle() const { return getBundleInfo(getCurrentBundleId()); }

bool TidewellUpdater::isUsingBuiltin() const
{
    return defaults_.string(KEL_SERVER_PATH).value_or("") == DEFAULT_FOLDER;
}

void TidewellUpdater::setCurrentBundle(const std::string& path)
{
    writeMarker(KEL_SERVER_PATH, path);
    logger_->info("Current bundle set to: " + (path.empty() ? BundleInfo::ID_BUILTIN : path));
}

BundleInfo TidewellUpdater::getFallbackBundle() const
{
    return getBundleInfo(defaults_.string(FALLBACK_VERSION).value_or(BundleInfo::ID_BUILTIN));
}

void TidewellUpdater::setFallbackBundle(const std::optional<BundleInfo>& bundle)
{
    writeMarker(FALLBACK_VERSION, bundle ? bundle->getId() : BundleInfo::ID_BUILTIN);
}

// Without a marker this is the unknown record with status ERROR, from which deleteBundle concludes
// that no next bundle stands in its way.
BundleInfo TidewellUpdater::getNextBundle() const { return getBundleInfo(defaults_.string(NEXT_VERSION)); }

bool TidewellUpdater::setNextBundle(const std::optional<std::string>& next)
{
    if (!next) {
        writeMarker(NEXT_VERSION, std::nullopt);
        return false;
    }
    // Checked before anything is written, so a refused id leaves the earlier marker as it was.
    // Builtin is tested first because bundleExists would look for its folder under the bundle
    // root.
    if (!getBundleInfo(*next).isBuiltin() && !bundleExists(*next))
        return false;
    writeMarker(NEXT_VERSION, *next);
    setBundleStatus(*next, BundleStatus::PENDING);
    return true;
}

std::set<std::string> TidewellUpdater::keptBundleIds() const
{
    // The set merges duplicates: current "A", next "A" and fallback "B" give {"A", "B"}. An absent
    // marker adds nothing, although getFallbackBundle reads an absent one as builtin.
    std::set<std::string> kept{getCurrentBundleId()};
    for (const std::string& marker : {NEXT_VERSION, FALLBACK_VERSION})
        if (std::optional<std::string> id = defaults_.string(marker))
            kept.insert(*id);
    return kept;
}

// ---- Folders

std::vector<BundleInfo> TidewellUpdater::list(bool raw) const
{
    std::vector<BundleInfo> records;
    if (raw) {
        std::regex recordKey;
        try {
            recordKey = std::regex("^[0-9A-Za-z]{10}_info$");
        } catch (const std::regex_error&) {
            logger_->error("Invalid regex ?????");
            return records;
        }
        for (const auto& [key, value] : defaults_.dictionaryRepresentation()) {
            // The key "abcdefghi1_info" matches and gives the id "abcdefghi1". The pattern allows
            // no underscore within the id, so the first one ends it.
            if (std::regex_match(key, recordKey))
                records.push_back(getBundleInfo(key.substr(0, key.find('_'))));
        }
        return records;
    }
    std::error_code error;
    std::vector<std::string> names;
    // Names are gathered before any record is read, so a listing that fails midway returns no
    // records and not just some of them. A missing root ends the same way.
    for (fs::directory_iterator entry(bundleRoot_, error), end; entry != end; entry.increment(error))
        names.push_back(entry->path().filename().string());
    if (error) {
        logger_->info("No version available " + bundleRoot_.string());
        return records;
    }
    logger_->info("list File : " + bundleRoot_.string());
    for (const std::string& name : names)
        records.push_back(getBundleInfo(name));
    return records;
}

std::optional<fs::path> TidewellUpdater::getBundleDirectory(const std::string& id) const
{
    if (!isPlainFolderName(id))
        return std::nullopt;
    return bundleRoot_ / id;
}

bool TidewellUpdater::bundleExists(const std::string& id) const
{
    std::optional<fs::path> folder = getBundleDirectory(id);
    if (!folder)
        return false;
    std::error_code error;
    if (!fs::is_directory(*folder, error))
        return false;
    fs::file_status index = fs::status(*folder / "index.html", error);
    if (error || !fs::exists(index) || fs::is_directory(index))
        return false;
    return !getBundleInfo(id).isDeleted();
}

bool TidewellUpdater::deleteBundle(const std::string& id, bool removeInfo)
{
    // Read before anything is removed, since the log and the statistics need the version name
    // afterwards.
    BundleInfo deleted = getBundleInfo(id);
    std::optional<fs::path> folder = getBundleDirectory(id);
    if (deleted.isBuiltin() || id == getCurrentBundleId() || !folder) {
        logger_->info("Cannot delete " + id);
        return false;
    }
    BundleInfo next = getNextBundle();
    // A next bundle already DELETED or in ERROR does not hold its folder. The fallback marker is
    // not consulted, so a caller that must keep the fallback has to check it first.
    if (!next.isDeleted() && !next.isErrorStatus() && next.getId() == id) {
        logger_->info("Cannot delete the next bundle " + id);
        return false;
    }
    bool removed = removeFolder(*folder);
    if (removed) {
        // Called only once the folder is gone, so a failed removal leaves the cache's view of the
        // bundle unchanged.
        ManifestCache(cacheFolder()).forgetBundle(id);
        if (removeInfo)
            saveBundleInfo(id, std::nullopt);
        else
            saveBundleInfo(id, deleted.setStatus(bundleStatusText(BundleStatus::DELETED).text));
        logger_->info("bundle delete " + deleted.getVersionName());
    } else {
        // Also reached when there was no folder to remove. With removeInfo the record goes all the
        // same, which clears a record whose folder is missing; otherwise it keeps its old status
        // and is not marked DELETED.
        logger_->error("Folder " + folder->string() + ", not removed.");
        if (removeInfo)
            saveBundleInfo(id, std::nullopt);
    }
    sendStats("delete", deleted.getVersionName());
    return removed;
}

// Removes folders directly, without deleteBundle's refusals, so allowedIds must name the current
// and next bundles and any other to be kept. With an empty set, every folder whose name does not
// begin with a dot goes.
void TidewellUpdater::cleanupDownloadDirectories(const std::set<std::string>& allowedIds)
{
    std::error_code error;
    if (!fs::exists(bundleRoot_, error))
        return;
    // A failed step of the iterator leaves it at its end, with the failure in `error`.
    for (fs::directory_iterator entry(bundleRoot_, error), end; entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with("."))
            continue;
        // The entry itself, as listed: a link to a folder is not a bundle folder.
        fs::file_status status = entry->symlink_status(error);
        // Leaves the loop with the failure still in error for the log line after it; a continue
        // would run increment, which overwrites it.
        if (error)
            break;
        if (!fs::is_directory(status) || allowedIds.contains(name))
            continue;
        std::error_code removal;
        fs::remove_all(entry->path(), removal);
        if (removal) {
            logger_->error("Failed to delete orphan bundle directory: " + name + " " + removal.message());
            continue;
        }
        // The record goes only after its folder, so a folder that could not be removed keeps its
        // record.
        saveBundleInfo(name, std::nullopt);
        logger_->info("Deleted orphan bundle directory: " + name);
    }
    if (error)
        logger_->error("Failed to enumerate bundle directory for cleanup: " + error.message());
}

} // namespace tidewell
