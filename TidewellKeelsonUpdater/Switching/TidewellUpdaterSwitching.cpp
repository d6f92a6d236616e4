// Which bundle is current, next and the fallback: the markers behind switching.
// The web view follows only when the plugin reloads.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

namespace tidewell {

bool TidewellUpdater::set(const std::string& id)
{
    // Builtin has no folder to check, so it is handled as a reset before the test for an existing
    // bundle.
    BundleInfo bundle = getBundleInfo(id);
    if (bundle.isBuiltin()) {
        reset();
        return true;
    }
    if (!bundleExists(id)) {
        setBundleStatus(id, BundleStatus::ERROR);
        sendStats("set_fail", bundle.getVersionName());
        return false;
    }
    // Read before the marker moves; afterwards the statistic would name the new bundle as the
    // previous one too.
    std::string previousVersion = getCurrentBundle().getVersionName();
    // An existing bundle has a folder, so the optional holds a value here.
    std::optional<std::filesystem::path> folder = getBundleDirectory(id);
    setCurrentBundle(folder->string());
    setBundleStatus(id, BundleStatus::PENDING);
    sendStats("set", bundle.getVersionName(), previousVersion);
    return true;
}

void TidewellUpdater::reset()
{
    logger_->info("reset: false");
    std::string previousVersion = getCurrentBundle().getVersionName();
    setCurrentBundle(DEFAULT_FOLDER);
    // Dropping the fallback and next markers as well keeps a later switch from returning to a
    // downloaded bundle.
    writeMarker(FALLBACK_VERSION, BundleInfo::ID_BUILTIN);
    writeMarker(NEXT_VERSION, std::nullopt);
    sendStats("reset", getCurrentBundle().getVersionName(), previousVersion);
}

void TidewellUpdater::autoReset()
{
    BundleInfo current = getCurrentBundle();
    if (!current.isBuiltin() && !bundleExists(current.getId())) {
        logger_->info("Folder at bundle path does not exist. Triggering reset.");
        reset();
    }
}

void TidewellUpdater::setSuccess(const BundleInfo& bundle, bool autoDeletePrevious)
{
    setBundleStatus(bundle.getId(), BundleStatus::SUCCESS);
    // Read before the marker is replaced at the end. With fallback A and successful bundle B, A is
    // deleted if autoDeletePrevious is set, then B becomes the fallback. When B reports success
    // again it is its own fallback, and the id comparison keeps it from being deleted.
    BundleInfo fallback = getFallbackBundle();
    logger_->info("Fallback bundle is: " + fallback.toString());
    logger_->info("Version successfully loaded: " + bundle.toString());
    if (autoDeletePrevious && !fallback.isBuiltin() && fallback.getId() != bundle.getId()) {
        if (deleteBundle(fallback.getId(), true))
            logger_->info("Deleted previous bundle: " + fallback.toString());
        else
            logger_->error("Failed to delete previous bundle: " + fallback.toString());
    }
    setFallbackBundle(bundle);
}

void TidewellUpdater::setFailed(const std::string& id)
{
    setBundleStatus(id, BundleStatus::ERROR);
    // A failed bundle must not stay the one a rollback returns to.
    if (getFallbackBundle().getId() == id)
        setFallbackBundle(std::nullopt);
}

} // namespace tidewell
