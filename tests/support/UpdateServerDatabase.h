#pragma once

// The reference update server's database for one test, on the engine the test
// names: an SQLite file at a path of the test's, or a fresh database of the test
// process's PostgreSQL (PostgresServer::shared()). The server takes it as --db;
// the test reads it back with rows() and changes it with execute().

#include "tests/support/PostgresServer.h"
#include "tests/support/SqliteRows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

enum class UpdateServerEngine { sqlite, postgres };

inline void PrintTo(UpdateServerEngine engine, std::ostream* out)
{
    *out << (engine == UpdateServerEngine::sqlite ? "SQLite" : "PostgreSQL");
}

// The suffix of a test instantiated for the engine: "/Sqlite" or "/Postgres".
inline std::string engineName(const testing::TestParamInfo<UpdateServerEngine>& info)
{
    return info.param == UpdateServerEngine::sqlite ? "Sqlite" : "Postgres";
}

class UpdateServerDatabase {
public:
    UpdateServerDatabase(UpdateServerEngine engine, const std::filesystem::path& sqliteFile)
        : engine_(engine), argument_(engine == UpdateServerEngine::postgres ? PostgresServer::shared().createDatabase()
                                                                            : sqliteFile.string())
    {
    }

    UpdateServerEngine engine() const { return engine_; }
    // What --db names: the file or the PostgreSQL URL.
    const std::string& argument() const { return argument_; }

    // Every row the query answers, NULL as "NULL".
    std::vector<std::vector<std::string>> rows(const std::string& query) const
    {
        if (engine_ == UpdateServerEngine::postgres)
            return PostgresServer::shared().query(argument_, query);
        return sqliteRows(argument_, query);
    }

    // Runs SQL on the database from a connection of the test's own.
    void execute(const std::string& sql) const
    {
        if (engine_ == UpdateServerEngine::postgres) {
            PostgresServer::shared().query(argument_, sql);
            return;
        }
        sqlite3* file = nullptr;
        ASSERT_EQ(sqlite3_open(argument_.c_str(), &file), SQLITE_OK);
        sqlite3_busy_timeout(file, 5000);
        char* failure = nullptr;
        EXPECT_EQ(sqlite3_exec(file, sql.c_str(), nullptr, nullptr, &failure), SQLITE_OK) << (failure ? failure : "");
        sqlite3_free(failure);
        sqlite3_close(file);
    }

private:
    const UpdateServerEngine engine_;
    const std::string argument_;
};

} // namespace testing_support
