#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include "TidewellKeelsonUpdater/Server/RequestSession.h"

namespace tidewell {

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

std::string TidewellUpdater::userAgent() const { return RequestSession::userAgentFor(serverFields()); }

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
    DownloadProgress notify;
    {
        std::lock_guard lock(settingsMutex_);
        notify = notifyDownloadRaw_;
    }
    if (notify)
        notify(id, percent, ignoreMultipleOfTen);
}

} // namespace tidewell
