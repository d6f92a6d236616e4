#pragma once

// The server's database: the statistics devices send ("stats") and the channel
// each device chose for itself ("channel_devices"), with the same tables and
// meaning in both engines: SQLite (a file, one process; SqliteStore) and
// PostgreSQL (a URL, shared by many instances; PostgresStore). Every value goes
// in as a bound parameter. openStore creates or migrates the schema
// ("schema_version") before the server takes a request.

#include "RequestLimit.h"
#include "StatisticRows.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace update_server {

struct ServerOptions;

class ServerStore {
public:
    virtual ~ServerStore() = default;

    // Each throws std::runtime_error when the database refuses.
    // Writes all of them in one transaction: every row or none.
    virtual void addStatistics(const std::vector<Statistic>& statistics) = 0;
    virtual std::optional<std::string> deviceChannel(const std::string& deviceId, const std::string& appId) = 0;
    virtual void setDeviceChannel(const std::string& deviceId, const std::string& appId,
                                  const std::string& channel) = 0;
    virtual void removeDeviceChannel(const std::string& deviceId, const std::string& appId) = 0;

    // The rate limit that fits the engine: in memory where one process owns the
    // database, in the database where instances share it. 0 admits everything.
    virtual std::unique_ptr<RequestLimit> requestLimit(unsigned requestsPerMinute) = 0;

    // The engine and where its data is, for the log: never a password.
    virtual std::string description() const = 0;
};

// The store the options name (--db FILE or a PostgreSQL URL), its schema current;
// throws std::runtime_error.
std::unique_ptr<ServerStore> openStore(const ServerOptions& options);

// ISO 8601 in UTC with milliseconds: "2026-12-21T06:30:00.123Z".
std::string storeTimestamp();

} // namespace update_server
