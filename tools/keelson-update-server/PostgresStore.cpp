/*
 * Keeps statistics and per-device channel choices in PostgreSQL, each operation on a connection
 * leased from pool_ for its duration. The constructor migrates the schema before other calls can
 * run. Writes lease a connection directly, and work of several statements runs in one transaction
 * on it. Channel reads go through channelLookups_ instead, which gathers simultaneous questions
 * and has deviceChannels answer them with one SELECT.
 */
#include "PostgresStore.h"

#include "PostgresRateLimiter.h"

#include <map>
#include <stdexcept>

namespace update_server {

namespace {

constexpr std::size_t connectionsPerInstance = 8;
// Parameters of one lookup: its values list.
constexpr std::size_t devicesPerLookup = 256;
// Lookups under way at once; the statistics writer and channel changes keep
// connections of the pool for themselves.
constexpr std::size_t concurrentLookups = 4;

// The rows in COPY's text format: tab between values, \N for NULL, backslash
// escapes. The values are the device's text, sent as data (never as SQL).
std::string copyText(const std::vector<Statistic>& statistics)
{
    // Escaping the backslash keeps a device's literal \N apart from NULL: it is written as \\N. A
    // tab inside a value is written as \t, so it does not start a new column.
    std::string text;
    for (const Statistic& statistic : statistics) {
        const SqlValues values = statisticValues(statistic);
        for (std::size_t column = 0; column < values.size(); ++column) {
            if (column > 0)
                text += '\t';
            if (!values[column]) {
                text += "\\N";
                continue;
            }
            for (const char c : *values[column]) {
                switch (c) {
                case '\\':
                    text += "\\\\";
                    break;
                case '\t':
                    text += "\\t";
                    break;
                case '\n':
                    text += "\\n";
                    break;
                case '\r':
                    text += "\\r";
                    break;
                default:
                    text += c;
                }
            }
        }
        text += '\n';
    }
    return text;
}

// The returned function holds the connection by reference, so it must not be used after the lease
// ends.
SqlQuery queryOn(PostgresConnection& connection)
{
    return [&connection](const std::string& sql, const SqlValues& values) { return connection.execute(sql, values); };
}

} // namespace

// channelLookups_ must stay declared after pool_: its callback leases from the pool, and members
// are destroyed in reverse order.
PostgresStore::PostgresStore(const std::string& url)
    : url_(url), description_(describePostgresUrl(url)), pool_(url, connectionsPerInstance),
      channelLookups_([this](const std::vector<DeviceKey>& devices) { return deviceChannels(devices); },
                      devicesPerLookup, concurrentLookups)
{
    // Taken outside the try, so a failure to connect keeps its own message and only a failed
    // migration gets the prefix below.
    PostgresPool::Lease connection = pool_.take();
    try {
        migrate(*connection);
    } catch (const std::exception& failure) {
        throw std::runtime_error("cannot bring the schema of the " + description_ + " up to date: " + failure.what());
    }
}

std::vector<VersionHalt> PostgresStore::addStatistics(const std::vector<Statistic>& statistics, const HaltRule& rule)
{
    PostgresPool::Lease connection = pool_.take();
    // Filled inside the transaction but returned only after COMMIT succeeds; a failure throws, so
    // no halt is reported for counts that were rolled back.
    std::vector<VersionHalt> halts;
    // COPY rather than multi-row INSERTs: a third to three quarters of their
    // time for batches of 1000 rows, three quarters to the same for 16
    // (tests/bench/UpdateServerStoreBench.cpp, on a loaded machine).
    connection->transaction([&] {
        connection->copyIn(std::string("COPY stats (") + statisticColumns + ") FROM STDIN", copyText(statistics));
        // Runs on the connection that did the COPY, so the rows and their outcomes are committed
        // together or not at all.
        halts = countOutcomes(queryOn(*connection), statistics, rule);
    });
    return halts;
}

// The work must send its statements through the query it is given: another method of the store
// would lease a second connection, outside this transaction.
void PostgresStore::transaction(const std::function<void(const SqlQuery& query)>& work)
{
    PostgresPool::Lease connection = pool_.take();
    connection->transaction([&] { work(queryOn(*connection)); });
}

std::optional<std::string> PostgresStore::deviceChannel(const std::string& deviceId, const std::string& appId)
{
    return channelLookups_.ask({deviceId, appId});
}

// Answers by position: the result at an index belongs to the device at that index, nullopt where
// it has no row.
std::vector<std::optional<std::string>> PostgresStore::deviceChannels(const std::vector<DeviceKey>& devices)
{
    std::string deviceList;
    SqlValues values;
    for (const auto& [deviceId, appId] : devices) {
        values.push_back(deviceId);
        values.push_back(appId);
        // Both values are already pushed, so size() is the app's number: the second device sees 4
        // and adds ", ($3, $4)".
        deviceList += (deviceList.empty() ? "($" : ", ($") + std::to_string(values.size() - 1) + ", $" +
            std::to_string(values.size()) + ")";
    }
    PostgresPool::Lease connection = pool_.take();
    const SqlRows rows = connection->execute("SELECT device_id, app_id, channel FROM channel_devices"
                                             " WHERE (device_id, app_id) IN (VALUES " +
                                                 deviceList + ")",
                                             values);
    // The SELECT sets no row order and returns nothing for a device without a choice, so rows are
    // keyed here and matched to the devices below.
    std::map<DeviceKey, std::string> chosen;
    for (const SqlValues& row : rows)
        chosen.emplace(DeviceKey{row.at(0).value_or(""), row.at(1).value_or("")}, row.at(2).value_or(""));
    std::vector<std::optional<std::string>> channels;
    for (const DeviceKey& device : devices) {
        const auto found = chosen.find(device);
        channels.push_back(found == chosen.end() ? std::nullopt : std::optional(found->second));
    }
    return channels;
}

void PostgresStore::setDeviceChannel(const std::string& deviceId, const std::string& appId, const std::string& channel)
{
    PostgresPool::Lease connection = pool_.take();
    // Needs a unique key over device_id and app_id; a repeated call replaces the channel and time
    // instead of adding a row.
    connection->execute("INSERT INTO channel_devices (device_id, app_id, channel, updated_at) VALUES ($1, $2, $3, $4)"
                        " ON CONFLICT (device_id, app_id) DO UPDATE SET channel = excluded.channel,"
                        " updated_at = excluded.updated_at",
                        {deviceId, appId, channel, storeTimestamp()});
}

void PostgresStore::removeDeviceChannel(const std::string& deviceId, const std::string& appId)
{
    PostgresPool::Lease connection = pool_.take();
    // Removing a choice that does not exist matches no row and is not an error.
    connection->execute("DELETE FROM channel_devices WHERE device_id = $1 AND app_id = $2", {deviceId, appId});
}

std::unique_ptr<RequestLimit> PostgresStore::requestLimit(unsigned requestsPerMinute)
{
    // The limiter's own pool holds up to 4 connections beside the 8 here, so an instance with one
    // limiter may have 12 open.
    return std::make_unique<PostgresRateLimiter>(url_, requestsPerMinute);
}

} // namespace update_server
