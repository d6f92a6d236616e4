/*
 * Sends usage statistics without holding up the caller. sendStats checks the preconditions and
 * builds the record on the calling thread, a job on the serial queue does the blocking POST, and
 * the answer then hops to the main thread to be logged or to report the rate limit. Both closures
 * share ownership of the connection, so it stays alive until the last answer is handled.
 */
#include "TidewellKeelsonUpdater/Server/StatisticsQueue.h"

namespace tidewell {

namespace {

// On the main thread, where answers are handled.
void handleAnswer(UpdateServerConnection& connection, const ServerAnswer& answer, const std::string& action,
                  const std::string& versionName)
{
    // Tested first so that a 429 is not logged as sent. After a transport failure status is empty,
    // which never equals 429, and the error branch takes over.
    if (answer.status() == 429) {
        connection.checkRateLimit(429);
        return;
    }
    if (answer.error) {
        connection.logger().error("Error sending stats: " + answer.bodyText() + " " + describe(*answer.error));
        return;
    }
    connection.logger().info("Stats sent for " + action + ", version " + versionName);
}

} // namespace

StatisticsQueue::StatisticsQueue(std::shared_ptr<UpdateServerConnection> connection)
    : connection_(std::move(connection))
{
}

void StatisticsQueue::sendStats(const std::string& action, const std::optional<std::string>& versionName,
                                const std::optional<std::string>& oldVersionName)
{
    if (UpdateServerConnection::rateLimitExceeded()) {
        connection_->logger().debug("Skipping sendStats due to rate limit (429). Stats will resume after app restart.");
        return;
    }
    // A snapshot taken at queueing time: the job uses this URL and time-out even if the
    // connection's fields change while it waits.
    const UpdateServerFields fields = connection_->fields();
    if (fields.statsUrl.empty())
        return;
    std::optional<InfoObject> info = connection_->infoObject();
    if (!info)
        return;
    if (versionName)
        info->version_name = *versionName;
    // Set even without an old version, because toJSON drops an empty optional but writes "".
    info->old_version_name = oldVersionName.value_or("");
    info->action = action;

    operationQueue_.async([connection = connection_, fields, info = *info, action] {
        // Checked when the job runs, not when it is queued, so closing the connection skips the
        // statistics still waiting.
        if (connection->isClosed())
            return;
        ServerAnswer answer = connection->session()->send(fields.statsUrl, "POST", fields.timeout, info);
        platform::Dispatch::main().async(
            [connection, answer = std::move(answer), action, versionName = info.version_name.value_or("")] {
                handleAnswer(*connection, answer, action, versionName);
            });
    });
}

} // namespace tidewell
