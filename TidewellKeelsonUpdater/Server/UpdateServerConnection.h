#pragma once

// What the core's server work shares with the requests still running after a call
// returned (statistics, the rate-limit statistic): the fields, the request
// session, the logger and the process-wide rate limit. Held by shared pointer by
// the core and by every such request.
//
// Rate limit: the first 429 from the statistics or channel endpoint stops every
// later statistic and channel call until the process ends. The flags are shared by
// every core, read from any thread and only ever turn from false to true.

#include "Platform/Threads/Guarded.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Server/InfoObject.h"
#include "TidewellKeelsonUpdater/Server/RequestSession.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tidewell {

class UpdateServerConnection {
public:
    // The current bundle's version name ("builtin" for the builtin bundle); asked
    // for each record until close().
    using VersionNameSource = std::function<std::string()>;

    UpdateServerConnection(std::shared_ptr<Logger> logger, VersionNameSource currentVersionName);

    Logger& logger() const { return *logger_; }

    UpdateServerFields fields() const;
    void setFields(UpdateServerFields fields);

    // The record every endpoint receives, from the fields as they are now; nullopt
    // once closed.
    std::optional<InfoObject> infoObject() const;

    // Made on first use, with the User-Agent of the fields at that moment, and kept.
    std::shared_ptr<RequestSession> session();

    static bool rateLimitExceeded();
    static bool rateLimitStatisticSent();
    // On the main thread, inside answer handling. True for a 429: the first one
    // sends the rate-limit statistic once per process and turns the limit on.
    bool checkRateLimit(std::optional<int> status);

    // The core is going: no record is built and no request starts from now on.
    // Waits for a record being built.
    void close();
    bool isClosed() const;

private:
    void sendRateLimitStatistic();

    struct State {
        UpdateServerFields fields;
        VersionNameSource currentVersionName;
        std::shared_ptr<RequestSession> session;
    };

    const std::shared_ptr<Logger> logger_;
    platform::Guarded<State> state_;
};

} // namespace tidewell
