// Whether a bundle folder already holds every file a manifest names, found the way
// the manifest download stores them.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

namespace tidewell {

namespace fs = std::filesystem;

bool TidewellUpdater::holdsWholeManifest(const std::string& bundleId, const std::vector<ManifestEntry>& manifest,
                                         const std::string& sessionKey) const
{
    const std::optional<fs::path> folder = getBundleDirectory(bundleId);
    std::error_code error;
    if (!folder || !fs::is_directory(*folder, error))
        return false;
    const std::string key = publicKey();
    for (const ManifestEntry& entry : manifest) {
        if (!entry.namesAFile())
            continue;
        const StoredManifestFile file =
            storedManifestFile(*entry.file_name, *entry.file_hash, key, sessionKey, *logger_);
        if (file.hashFailure || !file.stored || !isSha256Hex(file.hash) ||
            !holdsFileWithHash(*folder / *file.stored, file.hash, *logger_))
            return false;
    }
    return true;
}

} // namespace tidewell
