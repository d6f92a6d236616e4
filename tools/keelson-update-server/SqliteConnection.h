#pragma once

// SQLite connections to the store's file: the writer's, and a pool of readers.
// The file is in WAL mode, so a reader sees the last commit without waiting for
// the writer's transaction (and its fsync) or for other readers.

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace update_server {

struct SqliteClose {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteClose>;

// Opens the file with the flags, waiting up to 5 s for locks other connections
// hold; throws std::runtime_error.
SqliteConnection openSqlite(const std::filesystem::path& file, int flags);

// A reading connection and the statements it prepared, each once.
struct SqliteReader {
    explicit SqliteReader(SqliteConnection opened) : connection(std::move(opened)) {}
    ~SqliteReader();
    SqliteReader(const SqliteReader&) = delete;
    SqliteReader& operator=(const SqliteReader&) = delete;

    SqliteConnection connection;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements;
};

class SqliteReaders {
public:
    explicit SqliteReaders(std::filesystem::path file) : file_(std::move(file)) {}

    // A connection for one read; it goes back to the pool with the lease. The pool
    // grows to the number of requests reading at once.
    class Lease {
    public:
        Lease(SqliteReaders& pool, std::unique_ptr<SqliteReader> reader) : pool_(pool), reader_(std::move(reader)) {}
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // The statement, prepared on this connection the first time; throws
        // std::runtime_error.
        sqlite3_stmt* statement(const std::string& sql);

    private:
        SqliteReaders& pool_;
        std::unique_ptr<SqliteReader> reader_;
    };

    // Throws std::runtime_error when a new connection cannot be opened.
    Lease take();

private:
    const std::filesystem::path file_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<SqliteReader>> idle_;
};

} // namespace update_server
