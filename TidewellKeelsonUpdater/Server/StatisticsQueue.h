#pragma once

// The statistics sender that reaches the update server: each statistic is one
// POST of the InfoObject with its "action" to the statistics endpoint, run on the
// operation queue one at a time in the order queued, each waiting for its own
// answer before the next starts. Failures are only logged.

#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Server/StatisticsSender.h"
#include "TidewellKeelsonUpdater/Server/UpdateServerConnection.h"

#include <memory>

namespace tidewell {

class StatisticsQueue final : public StatisticsSender {
public:
    explicit StatisticsQueue(std::shared_ptr<UpdateServerConnection> connection);

    // Returns at once. Skipped (with a debug line) once the rate limit is on, and
    // silently without a statistics URL. Without a version name the current
    // bundle's is sent; without an old one, "".
    void sendStats(const std::string& action, const std::optional<std::string>& versionName,
                   const std::optional<std::string>& oldVersionName) override;

private:
    const std::shared_ptr<UpdateServerConnection> connection_;
    // Destroyed first: the statistics already queued are sent (or skipped once the
    // connection is closed) before the rest goes.
    platform::SerialQueue operationQueue_{"tidewell.statistics"};
};

} // namespace tidewell
