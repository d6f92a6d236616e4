// The SQLite store's schema, version by version (SchemaMigration.h). The whole
// migration is one transaction under SQLite's write lock (BEGIN IMMEDIATE), so
// instances opening one file at once migrate it once.

#include "SchemaMigration.h"
#include "SqliteStatement.h"
#include "SqliteStore.h"
#include "VersionHalts.h"

#include <stdexcept>

namespace update_server {

namespace {

std::vector<std::string> allSteps()
{
    std::vector<std::string> steps = sharedSchemaSteps("INTEGER PRIMARY KEY");
    // 3: the versions' outcomes and halts (VersionHalts.h).
    steps.push_back(versionHaltsSchemaStep);
    return steps;
}

const std::vector<std::string> steps = allSteps();

void runScript(sqlite3* database, const std::string& script)
{
    char* failure = nullptr;
    if (sqlite3_exec(database, script.c_str(), nullptr, nullptr, &failure) != SQLITE_OK) {
        const std::string reason = failure ? failure : "unknown error";
        sqlite3_free(failure);
        throw std::runtime_error(reason);
    }
}

std::string firstValue(sqlite3* database, const std::string& sql)
{
    SqliteStatement statement(database, sql);
    statement.step();
    return statement.text(0);
}

} // namespace

void SqliteStore::migrate(sqlite3* database)
{
    const SchemaAccess access{
        .run = [database](const std::string& sql) { runScript(database, sql); },
        .recordedVersion =
            [database] {
                return std::stoi(firstValue(database, "SELECT coalesce(max(version), 0) FROM schema_version"));
            },
        .hasStatsTable =
            [database] {
                return firstValue(database,
                                  "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'stats'") != "0";
            },
        .record =
            [database](int version) {
                sqliteRun(database, "INSERT INTO schema_version (version, applied_at) VALUES (?, ?)",
                          {std::to_string(version), storeTimestamp()});
            },
    };
    sqliteTransaction(database, [&] { migrateSchema(steps, access); });
}

} // namespace update_server
