#pragma once

// The SQLite store: one file in WAL mode, one writing connection with one
// statement at a time, and reading connections for the update checks. The file
// is this process's own, so its rate limit stays in memory (RateLimiter).
// SqliteSchema.cpp creates and migrates its tables.

#include "ServerStore.h"
#include "SqliteConnection.h"

#include <filesystem>
#include <mutex>

namespace update_server {

class SqliteStore : public ServerStore {
public:
    // Opens or creates the database and brings its schema to the current version;
    // throws std::runtime_error.
    explicit SqliteStore(const std::filesystem::path& file);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    std::vector<VersionHalt> addStatistics(const std::vector<Statistic>& statistics, const HaltRule& rule) override;
    std::optional<std::string> deviceChannel(const std::string& deviceId, const std::string& appId) override;
    void setDeviceChannel(const std::string& deviceId, const std::string& appId, const std::string& channel) override;
    void removeDeviceChannel(const std::string& deviceId, const std::string& appId) override;
    std::unique_ptr<RequestLimit> requestLimit(unsigned requestsPerMinute) override;
    std::string description() const override;

protected:
    void transaction(const std::function<void(const SqlQuery& query)>& work) override;

private:
    // SqliteSchema.cpp: creates the tables, or migrates them step by step.
    static void migrate(sqlite3* database);

    const std::filesystem::path file_;
    std::mutex mutex_; // the writer's
    SqliteConnection database_;
    // Destroyed first: the writer, closing last, folds the WAL back into the file.
    SqliteReaders readers_;
};

} // namespace update_server
