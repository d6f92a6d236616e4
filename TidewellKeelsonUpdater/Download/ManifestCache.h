#pragma once

// The manifest cache: the files of manifest bundles by hash, "<sha256>_<file name>"
// in TidewellUpdater::cacheFolder(), which later manifest downloads copy instead of
// fetching. It is kept within a bound in bytes. The files the kept bundles (current,
// next, fallback) use are pinned and always stay, even when they alone exceed the
// bound; the others go in least-recently-used order, a file's modification time
// being its last use (written when fetched, touched when reused).
//
// Which cache files a bundle uses is written when its download completes: one list
// per bundle, "<id>.files" with one cache file name a line, in the cache's sibling
// folder "tidewell_bundle_files". A list goes with its bundle.
//
// The transient "temp_<uuid>" files of a decryption in progress are neither counted
// nor trimmed; only the sweep at load, when no download runs, removes them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// The bound's default, in MiB; the setting "manifestCacheMaxSizeMB" overrides it.
inline constexpr std::int64_t defaultManifestCacheMaxSizeMB = 256;
inline constexpr std::uint64_t bytesPerMB = std::uint64_t{1} << 20;

class ManifestCache {
public:
    static inline const std::string temporaryPrefix = "temp_";

    explicit ManifestCache(std::filesystem::path folder);

    // The cache file of a manifest file with this plain hash, named as the
    // manifest download names it.
    static std::string fileNameFor(std::string_view hash, std::string_view fileName);
    // A reused cache file becomes the most recently used one.
    static void markUsed(const std::filesystem::path& cacheFile);

    // The bundle uses these cache files (names as fileNameFor gives them); false
    // when the list could not be written.
    bool recordBundleFiles(const std::string& id, const std::vector<std::string>& fileNames) const;
    void forgetBundle(const std::string& id) const;
    // Removes every list (and any other entry of the lists' folder) except those of
    // the bundles `kept` answers true for; how many went.
    std::size_t forgetBundlesExcept(const std::function<bool(const std::string& id)>& kept) const;

    // Removes the transient files; how many went. Only while no download runs.
    std::size_t removeTemporaryFiles() const;

    struct Trimmed {
        std::size_t removedFiles = 0;
        std::uint64_t removedBytes = 0;
        std::size_t pinnedFiles = 0;
        std::uint64_t keptBytes = 0;
    };
    // Removes unpinned files, least recently used first, until the cache holds at
    // most maxBytes or only pinned files are left.
    Trimmed trim(std::uint64_t maxBytes, const std::set<std::string>& pinnedBundleIds) const;

private:
    std::filesystem::path listFile(const std::string& id) const;
    std::set<std::string> filesOf(const std::set<std::string>& bundleIds) const;

    std::filesystem::path folder_;
    std::filesystem::path listsFolder_;
};

} // namespace tidewell
