#include "TidewellKeelsonUpdater/Server/UpdateServerConnection.h"

#include <atomic>

namespace tidewell {

namespace {

std::atomic<bool> rateLimitExceededFlag{false};
std::atomic<bool> rateLimitStatisticSentFlag{false};

} // namespace

UpdateServerConnection::UpdateServerConnection(std::shared_ptr<Logger> logger, VersionNameSource currentVersionName)
    : logger_(std::move(logger)), fields_(UpdateServerFields::initial()),
      currentVersionName_(std::move(currentVersionName))
{
}

UpdateServerFields UpdateServerConnection::fields() const
{
    std::lock_guard lock(mutex_);
    return fields_;
}

void UpdateServerConnection::setFields(UpdateServerFields fields)
{
    std::lock_guard lock(mutex_);
    fields_ = std::move(fields);
}

std::optional<InfoObject> UpdateServerConnection::infoObject() const
{
    // Held while the version name is read, so close() waits for it.
    std::lock_guard lock(mutex_);
    if (!currentVersionName_)
        return std::nullopt;
    InfoObject info;
    info.platform = "ios";
    info.device_id = fields_.deviceID;
    info.app_id = fields_.appId;
    info.custom_id = fields_.customId;
    info.version_build = fields_.versionBuild;
    info.version_code = fields_.versionCode;
    info.version_os = fields_.versionOs;
    info.version_name = currentVersionName_();
    info.plugin_version = fields_.pluginVersion;
    info.is_emulator = false;
    info.is_prod = isProductionBuild();
    info.defaultChannel = fields_.defaultChannel;
    return info;
}

std::shared_ptr<RequestSession> UpdateServerConnection::session()
{
    std::lock_guard lock(mutex_);
    if (!session_)
        session_ = std::make_shared<RequestSession>(RequestSession::userAgentFor(fields_));
    return session_;
}

bool UpdateServerConnection::rateLimitExceeded()
{
    return rateLimitExceededFlag;
}

bool UpdateServerConnection::rateLimitStatisticSent()
{
    return rateLimitStatisticSentFlag;
}

bool UpdateServerConnection::checkRateLimit(std::optional<int> status)
{
    if (status != 429)
        return false;
    if (!rateLimitExceededFlag && !rateLimitStatisticSentFlag) {
        rateLimitStatisticSentFlag = true;
        sendRateLimitStatistic();
    }
    rateLimitExceededFlag = true;
    logger_->warn("Rate limit exceeded (429). Stopping all stats and channel requests until app restart.");
    return true;
}

void UpdateServerConnection::sendRateLimitStatistic()
{
    const UpdateServerFields current = fields();
    std::optional<InfoObject> info = infoObject();
    if (current.statsUrl.empty() || !info)
        return;
    info->old_version_name = "";
    info->action = "rate_limit_reached";
    // Straight to the session, past the statistics queue and its flag check.
    session()->post(current.statsUrl, current.timeout, *info, [logger = logger_](ServerAnswer answer) {
        if (answer.error)
            logger->error("Error sending rate limit statistic: " + describe(*answer.error));
        else
            logger->info("Rate limit statistic sent");
    });
}

void UpdateServerConnection::close()
{
    std::lock_guard lock(mutex_);
    currentVersionName_ = nullptr;
}

bool UpdateServerConnection::isClosed() const
{
    std::lock_guard lock(mutex_);
    return !currentVersionName_;
}

} // namespace tidewell
