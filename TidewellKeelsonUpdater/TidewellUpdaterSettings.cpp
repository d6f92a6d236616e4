/*
 * Guards the settings that one thread may change while another reads them. Each setter swaps in
 * one value under settingsMutex_, and the getters copy under the same lock, so a caller's copy is
 * unaffected by later changes.
 */
#include "TidewellKeelsonUpdater/TidewellUpdater.h"

namespace tidewell {

void TidewellUpdater::setAppId(std::string appId)
{
    std::lock_guard lock(settingsMutex_);
    appId_ = std::move(appId);
}

void TidewellUpdater::setPluginVersion(std::string pluginVersion)
{
    std::lock_guard lock(settingsMutex_);
    pluginVersion_ = std::move(pluginVersion);
}

void TidewellUpdater::setVersionOs(std::string versionOs)
{
    std::lock_guard lock(settingsMutex_);
    versionOs_ = std::move(versionOs);
}

std::string TidewellUpdater::versionOs() const
{
    std::lock_guard lock(settingsMutex_);
    return versionOs_;
}

void TidewellUpdater::setPublicKey(std::string publicKey)
{
    std::lock_guard lock(settingsMutex_);
    publicKey_ = std::move(publicKey);
}

std::string TidewellUpdater::publicKey() const
{
    std::lock_guard lock(settingsMutex_);
    return publicKey_;
}

std::string TidewellUpdater::userAgent() const
{
    std::lock_guard lock(settingsMutex_);
    // Empty plugin version and app id both become "unknown": with system version 17.2 the result
    // is "KeelsonUpdater/unknown (unknown) ios/17.2".
    auto orUnknown = [](const std::string& text) { return text.empty() ? std::string("unknown") : text; };
    return "KeelsonUpdater/" + orUnknown(pluginVersion_) + " (" + orUnknown(appId_) + ") ios/" + versionOs_;
}

void TidewellUpdater::setDownloadTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(settingsMutex_);
    downloadTimeout_ = timeout;
}

void TidewellUpdater::setNotifyDownloadRaw(DownloadProgress notify)
{
    std::lock_guard lock(settingsMutex_);
    notifyDownloadRaw_ = std::move(notify);
}

void TidewellUpdater::notifyDownloadRaw(const std::string& id, int percent, bool ignoreMultipleOfTen) const
{
    // Copied under the lock and called after its release, so a slow callback does not hold up the
    // settings. One being replaced may therefore still get a last call.
    DownloadProgress notify;
    {
        std::lock_guard lock(settingsMutex_);
        notify = notifyDownloadRaw_;
    }
    if (notify)
        notify(id, percent, ignoreMultipleOfTen);
}

} // namespace tidewell
