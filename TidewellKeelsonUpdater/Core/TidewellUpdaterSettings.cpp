/*
 * Reads and writes single settings behind a shared lock. Apart from userAgent, each method takes
 * the lock for one statement only, so a value is stored or copied out whole, but two calls in a
 * row are not one atomic step.
 */
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include "TidewellKeelsonUpdater/Server/RequestSession.h"

namespace tidewell {

void TidewellUpdater::setPublicKey(std::string publicKey) { settings_.lock()->publicKey = std::move(publicKey); }

std::string TidewellUpdater::publicKey() const { return settings_.lock()->publicKey; }

// Nothing is stored here: the text is derived from serverFields() on each call.
std::string TidewellUpdater::userAgent() const { return RequestSession::userAgentFor(serverFields()); }

void TidewellUpdater::setDownloadTimeout(std::chrono::milliseconds timeout)
{
    settings_.lock()->downloadTimeout = timeout;
}

void TidewellUpdater::setManifestCacheMaxBytes(std::uint64_t bytes) { settings_.lock()->manifestCacheMaxBytes = bytes; }

std::uint64_t TidewellUpdater::manifestCacheMaxBytes() const { return settings_.lock()->manifestCacheMaxBytes; }

void TidewellUpdater::setNotifyDownloadRaw(DownloadProgress notify)
{
    settings_.lock()->notifyDownloadRaw = std::move(notify);
}

void TidewellUpdater::notifyDownloadRaw(const std::string& id, int percent, bool ignoreMultipleOfTen) const
{
    // A copy, so the callback runs outside the lock.
    const DownloadProgress notify = settings_.lock()->notifyDownloadRaw;
    // No callback may have been set; the report is then dropped.
    if (notify)
        notify(id, percent, ignoreMultipleOfTen);
}

} // namespace tidewell
