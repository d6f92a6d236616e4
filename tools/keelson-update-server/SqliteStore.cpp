#include "SqliteStore.h"

#include "RateLimiter.h"
#include "SqliteStatement.h"

#include <stdexcept>

namespace update_server {

SqliteStore::SqliteStore(const std::filesystem::path& file) : file_(file)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(file.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
        std::string reason = database_ ? sqlite3_errmsg(database_) : "out of memory";
        sqlite3_close(database_);
        throw std::runtime_error("cannot open the database " + file.string() + ": " + reason);
    }
    // Readers (sqlite3 on the same file) and other instances on the file may hold
    // the database for a moment.
    sqlite3_busy_timeout(database_, 5000);
    try {
        migrate(database_);
    } catch (const std::exception& failure) {
        sqlite3_close(database_);
        throw std::runtime_error("cannot bring the schema of " + file.string() + " up to date: " + failure.what());
    }
}

SqliteStore::~SqliteStore() { sqlite3_close(database_); }

std::vector<VersionHalt> SqliteStore::addStatistics(const std::vector<Statistic>& statistics, const HaltRule& rule)
{
    std::vector<VersionHalt> halts;
    transaction([&](const SqlQuery& query) {
        for (const StatisticsInsert& insert : statisticsInserts(statistics, Placeholders::question))
            sqliteRun(database_, insert.sql, insert.values);
        halts = countOutcomes(query, statistics, rule);
    });
    return halts;
}

void SqliteStore::transaction(const std::function<void(const SqlQuery& query)>& work)
{
    std::lock_guard lock(mutex_);
    sqliteTransaction(database_, [&] {
        work([this](const std::string& sql, const SqlValues& values) { return sqliteQuery(database_, sql, values); });
    });
}

std::optional<std::string> SqliteStore::deviceChannel(const std::string& deviceId, const std::string& appId)
{
    std::lock_guard lock(mutex_);
    SqliteStatement select(database_, "SELECT channel FROM channel_devices WHERE device_id = ? AND app_id = ?",
                           {deviceId, appId});
    if (!select.step())
        return std::nullopt;
    return select.text(0);
}

void SqliteStore::setDeviceChannel(const std::string& deviceId, const std::string& appId, const std::string& channel)
{
    std::lock_guard lock(mutex_);
    sqliteRun(database_,
              "INSERT INTO channel_devices (device_id, app_id, channel, updated_at) VALUES (?, ?, ?, ?)"
              " ON CONFLICT (device_id, app_id) DO UPDATE SET channel = excluded.channel,"
              " updated_at = excluded.updated_at",
              {deviceId, appId, channel, storeTimestamp()});
}

void SqliteStore::removeDeviceChannel(const std::string& deviceId, const std::string& appId)
{
    std::lock_guard lock(mutex_);
    sqliteRun(database_, "DELETE FROM channel_devices WHERE device_id = ? AND app_id = ?", {deviceId, appId});
}

std::unique_ptr<RequestLimit> SqliteStore::requestLimit(unsigned requestsPerMinute)
{
    return std::make_unique<RateLimiter>(requestsPerMinute);
}

std::string SqliteStore::description() const { return "SQLite database " + file_.string(); }

} // namespace update_server
