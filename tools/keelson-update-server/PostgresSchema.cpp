// The PostgreSQL store's schema, version by version (SchemaMigration.h), with
// the same tables and meaning as SQLite's, plus the shared rate-limit windows.
// Instances that start at once on one database take turns: the migration's
// transaction first takes an advisory lock, held until it commits, so one
// creates the tables and the others find them current.

#include "PostgresStore.h"
#include "SchemaMigration.h"
#include "VersionHalts.h"

namespace update_server {

namespace {

// Any number the studio's other programs do not lock: "keelson" in ASCII.
constexpr const char* migrationLock = "30229308793646958";

std::vector<std::string> allSteps()
{
    std::vector<std::string> steps = sharedSchemaSteps("BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    // 3: requests per client and minute, shared by the instances
    // (PostgresRateLimiter). The minute leads the key: old windows are pruned by
    // a range of it.
    steps.push_back("CREATE TABLE rate_windows (window_start BIGINT NOT NULL, client_key TEXT NOT NULL,"
                    " count INTEGER NOT NULL, PRIMARY KEY (window_start, client_key));");
    // 4: the versions' outcomes and halts (VersionHalts.h).
    steps.push_back(versionHaltsSchemaStep);
    return steps;
}

const std::vector<std::string> steps = allSteps();

std::string firstValue(PostgresConnection& connection, const std::string& sql)
{
    return connection.execute(sql).front().front().value_or("");
}

} // namespace

void PostgresStore::migrate(PostgresConnection& connection)
{
    const SchemaAccess access{
        .run = [&connection](const std::string& sql) { connection.runScript(sql); },
        .recordedVersion =
            [&connection] {
                return std::stoi(firstValue(connection, "SELECT coalesce(max(version), 0) FROM schema_version"));
            },
        .hasStatsTable =
            [&connection] { return firstValue(connection, "SELECT to_regclass('stats') IS NOT NULL") == "t"; },
        .record =
            [&connection](int version) {
                connection.execute("INSERT INTO schema_version (version, applied_at) VALUES ($1, $2)",
                                   {std::to_string(version), storeTimestamp()});
            },
    };
    connection.transaction([&] {
        connection.execute(std::string("SELECT pg_advisory_xact_lock(") + migrationLock + ")");
        migrateSchema(steps, access);
    });
}

} // namespace update_server
