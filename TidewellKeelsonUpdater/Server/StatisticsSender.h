#pragma once

// Where the updater core reports what it did to its bundles ("delete", ...), for the
// update server's statistics endpoint.

#include <optional>
#include <string>

namespace tidewell {

class StatisticsSender {
public:
    virtual ~StatisticsSender() = default;
    // Returns at once; sending, if any, happens elsewhere.
    virtual void sendStats(const std::string& action, const std::optional<std::string>& versionName,
                           const std::optional<std::string>& oldVersionName) = 0;
};

// Sends nothing: the core's sender until one that reaches a server is given.
class SilentStatisticsSender final : public StatisticsSender {
public:
    void sendStats(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&) override {}
};

} // namespace tidewell
