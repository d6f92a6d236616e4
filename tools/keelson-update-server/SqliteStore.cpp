/*
 * Keeps the statistics and channel choices in one SQLite file, with writing and channel lookups on
 * separate connections. Everything on the writing connection after construction runs under mutex_,
 * while a lookup borrows a pooled reader and does not wait for that mutex. The constructor
 * switches the journal mode and migrates before any reader is opened, so readers find the tables
 * in place.
 */
#include "SqliteStore.h"

#include "RateLimiter.h"
#include "SqliteStatement.h"

#include <stdexcept>

namespace update_server {

SqliteStore::SqliteStore(const std::filesystem::path& file)
    : file_(file), database_(openSqlite(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)), readers_(file)
{
    try {
        // Update checks read the channel choices while a batch of statistics
        // commits; each commit is still synced before it is answered.
        sqliteRun(database_.get(), "PRAGMA journal_mode = WAL");
        sqliteRun(database_.get(), "PRAGMA synchronous = FULL");
        migrate(database_.get());
    } catch (const std::exception& failure) {
        throw std::runtime_error("cannot bring the schema of " + file.string() + " up to date: " + failure.what());
    }
}

SqliteStore::~SqliteStore() = default;

std::vector<VersionHalt> SqliteStore::addStatistics(const std::vector<Statistic>& statistics, const HaltRule& rule)
{
    std::vector<VersionHalt> halts;
    // The inserts and the counting share one transaction, so a failure while counting also undoes
    // the rows. The inserts use database_ directly, which is the connection behind query as well.
    transaction([&](const SqlQuery& query) {
        for (const StatisticsInsert& insert : statisticsInserts(statistics, Placeholders::question))
            sqliteRun(database_.get(), insert.sql, insert.values);
        halts = countOutcomes(query, statistics, rule);
    });
    return halts;
}

void SqliteStore::transaction(const std::function<void(const SqlQuery& query)>& work)
{
    // Held until the commit or rollback is done. The mutex is not recursive, so the work must use
    // the query it is given and not call a method of the store that locks.
    std::lock_guard lock(mutex_);
    sqliteTransaction(database_.get(), [&] {
        work([this](const std::string& sql, const SqlValues& values) {
            return sqliteQuery(database_.get(), sql, values);
        });
    });
}

std::optional<std::string> SqliteStore::deviceChannel(const std::string& deviceId, const std::string& appId)
{
    // Declared before the statement so that it is destroyed after it: the statement is reset
    // before its connection returns to the pool, where another thread may take it.
    SqliteReaders::Lease reader = readers_.take();
    SqliteStatement select(reader.statement("SELECT channel FROM channel_devices WHERE device_id = ? AND app_id = ?"),
                           {deviceId, appId});
    if (!select.step())
        return std::nullopt;
    return select.text(0);
}

void SqliteStore::setDeviceChannel(const std::string& deviceId, const std::string& appId, const std::string& channel)
{
    std::lock_guard lock(mutex_);
    // A device that chooses "beta" and then "stable" for one app keeps a single row, holding the
    // later choice and its time.
    sqliteRun(database_.get(),
              "INSERT INTO channel_devices (device_id, app_id, channel, updated_at) VALUES (?, ?, ?, ?)"
              " ON CONFLICT (device_id, app_id) DO UPDATE SET channel = excluded.channel,"
              " updated_at = excluded.updated_at",
              {deviceId, appId, channel, storeTimestamp()});
}

void SqliteStore::removeDeviceChannel(const std::string& deviceId, const std::string& appId)
{
    std::lock_guard lock(mutex_);
    sqliteRun(database_.get(), "DELETE FROM channel_devices WHERE device_id = ? AND app_id = ?", {deviceId, appId});
}

std::unique_ptr<RequestLimit> SqliteStore::requestLimit(unsigned requestsPerMinute)
{
    return std::make_unique<RateLimiter>(requestsPerMinute);
}

std::string SqliteStore::description() const { return "SQLite database " + file_.string(); }

} // namespace update_server
