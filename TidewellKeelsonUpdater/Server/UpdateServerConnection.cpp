/*
 * Keeps the state that the core and its outstanding requests share: the fields, the version-name
 * callback and a request session made on demand, all behind one lock. A request takes its record
 * from infoObject() and its connection from session(), and checkRateLimit() looks at the status
 * that comes back, raising process-wide flags on a 429. After close() infoObject() yields nothing.
 */
#include "TidewellKeelsonUpdater/Server/UpdateServerConnection.h"

#include <atomic>

namespace tidewell {

namespace {

std::atomic<bool> rateLimitExceededFlag{false};
std::atomic<bool> rateLimitStatisticSentFlag{false};

} // namespace

UpdateServerConnection::UpdateServerConnection(std::shared_ptr<Logger> logger, VersionNameSource currentVersionName)
    : logger_(std::move(logger)),
      state_(State{.fields = UpdateServerFields::initial(), .currentVersionName = std::move(currentVersionName)})
{
}

UpdateServerFields UpdateServerConnection::fields() const { return state_.lock()->fields; }

void UpdateServerConnection::setFields(UpdateServerFields fields) { state_.lock()->fields = std::move(fields); }

std::optional<InfoObject> UpdateServerConnection::infoObject() const
{
    // Held while the version name is read, so close() waits for it.
    auto state = state_.lock();
    const UpdateServerFields& fields = state->fields;
    // The callback doubles as the open flag: an empty one means closed.
    if (!state->currentVersionName)
        return std::nullopt;
    InfoObject info;
    info.platform = "ios";
    info.device_id = fields.deviceID;
    info.app_id = fields.appId;
    info.custom_id = fields.customId;
    info.version_build = fields.versionBuild;
    info.version_code = fields.versionCode;
    info.version_os = fields.versionOs;
    info.version_name = state->currentVersionName();
    info.plugin_version = fields.pluginVersion;
    info.is_emulator = false;
    info.is_prod = isProductionBuild();
    info.defaultChannel = fields.defaultChannel;
    return info;
}

std::shared_ptr<RequestSession> UpdateServerConnection::session()
{
    auto state = state_.lock();
    // Creating it under the lock keeps two first callers from making two sessions.
    if (!state->session)
        state->session = std::make_shared<RequestSession>(RequestSession::userAgentFor(state->fields));
    return state->session;
}

bool UpdateServerConnection::rateLimitExceeded() { return rateLimitExceededFlag; }

bool UpdateServerConnection::rateLimitStatisticSent() { return rateLimitStatisticSentFlag; }

bool UpdateServerConnection::checkRateLimit(std::optional<int> status)
{
    // A missing status also compares unequal to 429, so a request that got no answer is not taken
    // for a limit.
    if (status != 429)
        return false;
    // With several requests in flight, the first 429 finds both flags false and sends the
    // statistic; a second one finds them true and just logs the warning.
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
    // Nothing goes out without a statistics URL or once the connection is closed.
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

// Fields and session stay in place, so requests already under way can still use them.
void UpdateServerConnection::close() { state_.lock()->currentVersionName = nullptr; }

bool UpdateServerConnection::isClosed() const { return !state_.lock()->currentVersionName; }

} // namespace tidewell
