#pragma once

// The PostgreSQL store: a pool of libpq connections to one database that many
// server instances share. Its rate limit lives in the database too
// (PostgresRateLimiter), so a device's limit holds across instances.
// PostgresSchema.cpp creates and migrates its tables.

#include "PostgresConnection.h"
#include "RoundTripBatch.h"
#include "ServerStore.h"

#include <utility>

namespace update_server {

class PostgresStore : public ServerStore {
public:
    // Connects and brings the schema to the current version; throws
    // std::runtime_error (naming the host and database, never the password).
    explicit PostgresStore(const std::string& url);

    std::vector<VersionHalt> addStatistics(const std::vector<Statistic>& statistics, const HaltRule& rule) override;
    std::optional<std::string> deviceChannel(const std::string& deviceId, const std::string& appId) override;
    void setDeviceChannel(const std::string& deviceId, const std::string& appId, const std::string& channel) override;
    void removeDeviceChannel(const std::string& deviceId, const std::string& appId) override;
    std::unique_ptr<RequestLimit> requestLimit(unsigned requestsPerMinute) override;
    std::string description() const override { return description_; }

protected:
    void transaction(const std::function<void(const SqlQuery& query)>& work) override;

private:
    // PostgresSchema.cpp: creates the tables, or migrates them step by step.
    static void migrate(PostgresConnection& connection);

    const std::string url_; // may hold a password: never logged
    const std::string description_;
    // A device and its app.
    using DeviceKey = std::pair<std::string, std::string>;
    // Their channel choices, in their order.
    std::vector<std::optional<std::string>> deviceChannels(const std::vector<DeviceKey>& devices);

    // The statistics writer and the request threads' channel calls take turns on
    // these; the rate limit has connections of its own.
    PostgresPool pool_;
    // The update checks that come at once look up their choices together.
    RoundTripBatch<DeviceKey, std::optional<std::string>> channelLookups_;
};

} // namespace update_server
