// The manifest cache's bound and per-bundle lists, and the core's entry point into it.

#include "TidewellKeelsonUpdater/Download/ManifestCache.h"

#include "Platform/Store/AtomicFile.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <tuple>

namespace tidewell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view listSuffix = ".files";

struct CacheFile {
    fs::path path;
    std::uint64_t size = 0;
    fs::file_time_type lastUse;
};

// Only regular files are the cache's own; a link or a folder someone put there is left.
bool isRegularFile(const fs::directory_entry& entry)
{
    std::error_code error;
    return fs::is_regular_file(entry.symlink_status(error)) && !error;
}

} // namespace

// listsFolder_ is built from folder_, not from the moved-from parameter, which relies on folder_
// being declared first. The folder must come without a trailing slash: the parent of "x/cache/" is
// "x/cache", which would put the lists inside the cache.
ManifestCache::ManifestCache(fs::path folder)
    : folder_(std::move(folder)), listsFolder_(folder_.parent_path() / "tidewell_bundle_files")
{
}

// Only the last path component counts, so "js/app.js" and "old/app.js" with the same hash share
// one cache file.
std::string ManifestCache::fileNameFor(std::string_view hash, std::string_view fileName)
{
    return std::string(hash) + "_" + fs::path(fileName).lexically_normal().filename().string();
}

void ManifestCache::markUsed(const fs::path& cacheFile)
{
    std::error_code ignored; // a file that cannot be touched is merely trimmed sooner
    fs::last_write_time(cacheFile, fs::file_time_type::clock::now(), ignored);
}

fs::path ManifestCache::listFile(const std::string& id) const { return listsFolder_ / (id + std::string(listSuffix)); }

// Replaces an earlier list of the same bundle. Names are split at line ends when read back, so
// none may contain a newline.
bool ManifestCache::recordBundleFiles(const std::string& id, const std::vector<std::string>& fileNames) const
{
    std::error_code error;
    fs::create_directories(listsFolder_, error);
    std::string text;
    for (const std::string& name : fileNames)
        text += name + "\n";
    return !error && !platform::writeFileAtomically(listFile(id), text);
}

void ManifestCache::forgetBundle(const std::string& id) const
{
    std::error_code ignored;
    fs::remove(listFile(id), ignored);
}

std::size_t ManifestCache::forgetBundlesExcept(const std::function<bool(const std::string& id)>& kept) const
{
    std::size_t removed = 0;
    std::error_code error;
    // A lists folder that is missing or cannot be read ends the loop at once, and the count is 0.
    for (fs::directory_iterator entry(listsFolder_, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // For "abc.files", kept is asked about "abc". An entry without the suffix is removed
        // without asking.
        if (name.ends_with(listSuffix) && kept(name.substr(0, name.size() - listSuffix.size())))
            continue;
        std::error_code removal;
        // A folder counts as one removal, however much it held.
        if (fs::remove_all(entry->path(), removal) > 0 && !removal)
            ++removed;
    }
    return removed;
}

std::size_t ManifestCache::removeTemporaryFiles() const
{
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
        if (!entry->path().filename().string().starts_with(temporaryPrefix) || !isRegularFile(*entry))
            continue;
        std::error_code removal;
        if (fs::remove(entry->path(), removal))
            ++removed;
    }
    return removed;
}

// A bundle whose list is missing or unreadable adds no names, and so pins nothing in trim.
std::set<std::string> ManifestCache::filesOf(const std::set<std::string>& bundleIds) const
{
    std::set<std::string> names;
    for (const std::string& id : bundleIds) {
        std::ifstream list(listFile(id));
        for (std::string line; std::getline(list, line);)
            if (!line.empty())
                names.insert(line);
    }
    return names;
}

// Takes stock of the folder first and deletes afterwards, since the total must be known before it
// is clear whether anything has to go.
ManifestCache::Trimmed ManifestCache::trim(std::uint64_t maxBytes, const std::set<std::string>& pinnedBundleIds) const
{
    const std::set<std::string> pinned = filesOf(pinnedBundleIds);
    Trimmed trimmed;
    std::vector<CacheFile> unpinned;
    std::error_code error;
    for (fs::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with(temporaryPrefix) || !isRegularFile(*entry))
            continue;
        std::error_code sizeError;
        std::error_code timeError;
        const std::uint64_t size = entry->file_size(sizeError);
        const fs::file_time_type lastUse = entry->last_write_time(timeError);
        // A file whose size or time cannot be read is neither counted nor removed.
        if (sizeError || timeError)
            continue;
        // Pinned files count towards the bound too, which leaves less room for the others.
        trimmed.keptBytes += size;
        if (pinned.contains(name))
            ++trimmed.pinnedFiles;
        else
            unpinned.push_back({entry->path(), size, lastUse});
    }
    // The name orders files last used at the same moment, so a trim is repeatable.
    std::sort(unpinned.begin(), unpinned.end(), [](const CacheFile& left, const CacheFile& right) {
        return std::tie(left.lastUse, left.path) < std::tie(right.lastUse, right.path);
    });
    // With a bound of 100, 60 pinned bytes and unpinned files of 30, 20 and 10 from oldest to
    // newest, the total is 120. Removing the 30 brings it to 90, and the other two stay.
    for (const CacheFile& file : unpinned) {
        if (trimmed.keptBytes <= maxBytes)
            break;
        std::error_code removal;
        // A file that could not be removed still counts as kept, so the next oldest goes in its
        // place.
        if (!fs::remove(file.path, removal))
            continue;
        trimmed.keptBytes -= file.size;
        trimmed.removedBytes += file.size;
        ++trimmed.removedFiles;
    }
    return trimmed;
}

// The list is written before the trim because the trim reads its pins from the lists on disk. The
// id is passed along so that the new bundle's files are pinned even if keptBundleIds does not name
// it. A list that cannot be written is logged and does not stop the download, but the bundle's
// files may then be trimmed.
void TidewellUpdater::recordManifestBundle(const std::string& id, const std::vector<std::string>& cacheFiles)
{
    if (!ManifestCache(cacheFolder()).recordBundleFiles(id, cacheFiles))
        logger_->error("Cannot record the manifest cache files of bundle " + id);
    trimManifestCache({id});
}

void TidewellUpdater::trimManifestCache(const std::set<std::string>& alsoPinned)
{
    // Pins are gathered afresh on each call, so a bundle that is no longer kept loses its hold on
    // the cache at the next trim.
    std::set<std::string> pinned = keptBundleIds();
    pinned.insert(alsoPinned.begin(), alsoPinned.end());
    const std::uint64_t bound = manifestCacheMaxBytes();
    const ManifestCache::Trimmed trimmed = ManifestCache(cacheFolder()).trim(bound, pinned);
    if (trimmed.removedFiles > 0)
        logger_->info("Manifest cache trimmed to its bound of " + std::to_string(bound) + " bytes: removed " +
                      std::to_string(trimmed.removedFiles) + " files (" + std::to_string(trimmed.removedBytes) +
                      " bytes), kept " + std::to_string(trimmed.keptBytes) + " bytes with " +
                      std::to_string(trimmed.pinnedFiles) + " pinned files");
}

} // namespace tidewell
