#include "PostgresStore.h"

#include "PostgresRateLimiter.h"

#include <stdexcept>

namespace update_server {

namespace {

constexpr std::size_t connectionsPerInstance = 8;

} // namespace

PostgresStore::PostgresStore(const std::string& url)
    : description_(describePostgresUrl(url)), pool_(url, connectionsPerInstance)
{
    PostgresPool::Lease connection = pool_.take();
    try {
        migrate(*connection);
    } catch (const std::exception& failure) {
        throw std::runtime_error("cannot bring the schema of the " + description_ + " up to date: " + failure.what());
    }
}

void PostgresStore::addStatistics(const std::vector<Statistic>& statistics)
{
    PostgresPool::Lease connection = pool_.take();
    connection->transaction([&] {
        for (const StatisticsInsert& insert : statisticsInserts(statistics, Placeholders::numbered))
            connection->execute(insert.sql, insert.values);
    });
}

std::optional<std::string> PostgresStore::deviceChannel(const std::string& deviceId, const std::string& appId)
{
    PostgresPool::Lease connection = pool_.take();
    const SqlRows rows = connection->execute("SELECT channel FROM channel_devices WHERE device_id = $1 AND app_id = $2",
                                             {deviceId, appId});
    if (rows.empty())
        return std::nullopt;
    return rows.front().front();
}

void PostgresStore::setDeviceChannel(const std::string& deviceId, const std::string& appId, const std::string& channel)
{
    PostgresPool::Lease connection = pool_.take();
    connection->execute("INSERT INTO channel_devices (device_id, app_id, channel, updated_at) VALUES ($1, $2, $3, $4)"
                        " ON CONFLICT (device_id, app_id) DO UPDATE SET channel = excluded.channel,"
                        " updated_at = excluded.updated_at",
                        {deviceId, appId, channel, storeTimestamp()});
}

void PostgresStore::removeDeviceChannel(const std::string& deviceId, const std::string& appId)
{
    PostgresPool::Lease connection = pool_.take();
    connection->execute("DELETE FROM channel_devices WHERE device_id = $1 AND app_id = $2", {deviceId, appId});
}

std::unique_ptr<RequestLimit> PostgresStore::requestLimit(unsigned requestsPerMinute)
{
    return std::make_unique<PostgresRateLimiter>(pool_, requestsPerMinute);
}

} // namespace update_server
