#pragma once

// One prepared SQLite statement with its values bound, finalized on every path;
// failures throw std::runtime_error with SQLite's message.

#include "SqlValue.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace update_server {

class SqliteStatement {
public:
    SqliteStatement(sqlite3* database, const std::string& sql, const SqlValues& values = {}) : database_(database)
    {
        if (sqlite3_prepare_v2(database, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK)
            fail("prepare");
        bind(values);
    }
    // A statement its connection prepared once and keeps: bound anew here, reset
    // (not finalized) after use.
    SqliteStatement(sqlite3_stmt* kept, const SqlValues& values)
        : database_(sqlite3_db_handle(kept)), statement_(kept), kept_(true)
    {
        bind(values);
    }
    ~SqliteStatement()
    {
        if (!kept_) {
            sqlite3_finalize(statement_);
            return;
        }
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // True while a row is there to read.
    bool step()
    {
        const int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW)
            return true;
        if (status != SQLITE_DONE)
            fail("step");
        return false;
    }

    std::string text(int column) const
    {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        return text ? reinterpret_cast<const char*>(text) : "";
    }

    // The current row's values, NULL as nullopt.
    SqlValues row() const
    {
        SqlValues values;
        for (int column = 0; column < sqlite3_column_count(statement_); ++column) {
            if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
                values.push_back(std::nullopt);
            else
                values.push_back(text(column));
        }
        return values;
    }

private:
    void bind(const SqlValues& values)
    {
        int index = 1;
        for (const SqlValue& value : values) {
            const int status = value
                ? sqlite3_bind_text(statement_, index, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT)
                : sqlite3_bind_null(statement_, index);
            if (status != SQLITE_OK)
                fail("bind");
            ++index;
        }
    }

    [[noreturn]] void fail(const char* what) const
    {
        throw std::runtime_error(std::string("database ") + what + ": " + sqlite3_errmsg(database_));
    }

    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
    bool kept_ = false;
};

// Runs a statement that answers no rows.
inline void sqliteRun(sqlite3* database, const std::string& sql, const SqlValues& values = {})
{
    SqliteStatement statement(database, sql, values);
    statement.step();
}

// Runs a statement written for both engines ("$n" parameters, SqlValue.h) as
// "?n" (every "$" in the server's statements starts a parameter); every row it
// answers.
inline SqlRows sqliteQuery(sqlite3* database, std::string sql, const SqlValues& values)
{
    for (std::size_t at = 0; (at = sql.find('$', at)) != std::string::npos; ++at)
        sql[at] = '?';
    SqliteStatement statement(database, sql, values);
    SqlRows rows;
    while (statement.step())
        rows.push_back(statement.row());
    return rows;
}

// Runs the work in a transaction that takes the write lock at once (BEGIN
// IMMEDIATE); a failure rolls back and rethrows.
template <typename Work>
void sqliteTransaction(sqlite3* database, Work work)
{
    sqliteRun(database, "BEGIN IMMEDIATE");
    try {
        work();
        sqliteRun(database, "COMMIT");
    } catch (...) {
        sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace update_server
