#pragma once

// Every row a query answers from an SQLite database file, opened read-only; NULL
// reads as "NULL". A database that cannot be opened or a query that fails is a
// test failure.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

using SqliteRows = std::vector<std::vector<std::string>>;

inline SqliteRows sqliteRows(const std::filesystem::path& file, const std::string& query)
{
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        ADD_FAILURE() << "cannot open " << file;
        return {};
    }
    sqlite3_busy_timeout(database, 5000);
    SqliteRows found;
    auto collect = [](void* rows, int count, char** values, char**) {
        std::vector<std::string> row;
        for (int index = 0; index < count; ++index)
            row.push_back(values[index] ? values[index] : "NULL");
        static_cast<SqliteRows*>(rows)->push_back(std::move(row));
        return 0;
    };
    char* failure = nullptr;
    if (sqlite3_exec(database, query.c_str(), collect, &found, &failure) != SQLITE_OK)
        ADD_FAILURE() << query << ": " << (failure ? failure : "");
    sqlite3_free(failure);
    sqlite3_close(database);
    return found;
}

} // namespace testing_support
