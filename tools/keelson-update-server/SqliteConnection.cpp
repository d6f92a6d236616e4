#include "SqliteConnection.h"

#include <stdexcept>
#include <string>

namespace update_server {

SqliteConnection openSqlite(const std::filesystem::path& file, int flags)
{
    // SQLite counts every allocation under one process-wide mutex unless told
    // not to, which serialises the request threads' reads. Only possible before
    // SQLite's first use; later it fails and changes nothing.
    [[maybe_unused]] static const int uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(file.c_str(), &opened, flags, nullptr);
    SqliteConnection connection(opened);
    if (status != SQLITE_OK)
        throw std::runtime_error("cannot open the database " + file.string() + ": " +
                                 (opened ? sqlite3_errmsg(opened) : "out of memory"));
    // Readers (sqlite3 on the same file) and other instances on the file may hold
    // the database for a moment.
    sqlite3_busy_timeout(connection.get(), 5000);
    return connection;
}

SqliteReader::~SqliteReader()
{
    for (const auto& [sql, statement] : statements)
        sqlite3_finalize(statement);
}

SqliteReaders::Lease::~Lease()
{
    std::lock_guard lock(pool_.mutex_);
    pool_.idle_.push_back(std::move(reader_));
}

sqlite3_stmt* SqliteReaders::Lease::statement(const std::string& sql)
{
    if (const auto kept = reader_->statements.find(sql); kept != reader_->statements.end())
        return kept->second;
    sqlite3_stmt* prepared = nullptr;
    sqlite3* database = reader_->connection.get();
    if (sqlite3_prepare_v3(database, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &prepared,
                           nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("database prepare: ") + sqlite3_errmsg(database));
    reader_->statements.emplace(sql, prepared);
    return prepared;
}

SqliteReaders::Lease SqliteReaders::take()
{
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<SqliteReader> reader = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(reader));
        }
    }
    // Read-write, so that it may use the WAL index the writer keeps; it only reads.
    SqliteConnection connection = openSqlite(file_, SQLITE_OPEN_READWRITE);
    sqlite3_exec(connection.get(), "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
    return Lease(*this, std::make_unique<SqliteReader>(std::move(connection)));
}

} // namespace update_server
