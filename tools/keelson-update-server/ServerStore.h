#pragma once

// The server's database: the statistics devices send ("stats"), the channel
// each device chose for itself ("channel_devices") and the versions' outcomes
// and halts (VersionHalts.h), with the same tables and meaning in both engines: SQLite (a file, one process; SqliteStore) and
// PostgreSQL (a URL, shared by many instances; PostgresStore). Every value goes
// in as a bound parameter. openStore creates or migrates the schema
// ("schema_version") before the server takes a request.

#include "RequestLimit.h"
#include "StatisticRows.h"
#include "VersionHalts.h"

#include <functional>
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
    // Writes all of them in one transaction, every row or none, with the
    // outcomes they report counted and the halts the rule then calls for: those
    // halts (countOutcomes).
    virtual std::vector<VersionHalt> addStatistics(const std::vector<Statistic>& statistics, const HaltRule& rule) = 0;
    virtual std::optional<std::string> deviceChannel(const std::string& deviceId, const std::string& appId) = 0;
    virtual void setDeviceChannel(const std::string& deviceId, const std::string& appId,
                                  const std::string& channel) = 0;
    virtual void removeDeviceChannel(const std::string& deviceId, const std::string& appId) = 0;

    // The rate limit that fits the engine: in memory where one process owns the
    // database, in the database where instances share it. 0 admits everything.
    virtual std::unique_ptr<RequestLimit> requestLimit(unsigned requestsPerMinute) = 0;

    // The engine and where its data is, for the log: never a password.
    virtual std::string description() const = 0;

    // The versions' halts, the same statements on both engines
    // (ServerStoreHalts.cpp).
    std::vector<VersionKey> activeHalts();
    std::vector<VersionHalt> halts();
    // Resumes the version's active halt and counts it afresh: when it was
    // resumed; nothing when it has no active halt.
    std::optional<std::string> resumeHalt(const VersionKey& version);

protected:
    // Runs the work in one transaction on one connection; a failure rolls back
    // and rethrows.
    virtual void transaction(const std::function<void(const SqlQuery& query)>& work) = 0;
};

// The store the options name (--db FILE or a PostgreSQL URL), its schema current;
// throws std::runtime_error.
std::unique_ptr<ServerStore> openStore(const ServerOptions& options);

// ISO 8601 in UTC with milliseconds: "2026-12-21T06:30:00.123Z".
std::string storeTimestamp();

} // namespace update_server
