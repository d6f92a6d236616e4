/*
 * Brings a database up to the newest schema by running the steps it has not recorded yet, through
 * the SchemaAccess it is given. A step's place in the list is its version number, so new steps go
 * at the end.
 */
#include "SchemaMigration.h"

#include <stdexcept>

namespace update_server {

std::vector<std::string> sharedSchemaSteps(const std::string& idColumn)
{
    return {
        // 1: the statistics and the devices' own channels.
        "CREATE TABLE stats (id " + idColumn +
            ", received_at TEXT NOT NULL, device_id TEXT, app_id TEXT, action TEXT, version_name TEXT,"
            " old_version_name TEXT, version_build TEXT, plugin_version TEXT, custom_id TEXT, is_prod INTEGER,"
            " is_emulator INTEGER, platform TEXT);"
            " CREATE TABLE channel_devices (device_id TEXT NOT NULL, app_id TEXT NOT NULL, channel TEXT NOT NULL,"
            " updated_at TEXT NOT NULL, PRIMARY KEY (device_id, app_id));",
        // 2: statistics are read by app and time.
        "CREATE INDEX stats_by_app_time ON stats (app_id, received_at);",
    };
}

void migrateSchema(std::span<const std::string> steps, const SchemaAccess& access)
{
    const int latest = static_cast<int>(steps.size());
    access.run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)");
    int version = access.recordedVersion();
    // Tables without a recorded version count as step 1 done; running it would fail on the
    // existing stats table.
    if (version == 0 && access.hasStatsTable()) {
        version = 1;
        access.record(version);
    }
    if (version > latest)
        throw std::runtime_error("the database is at schema version " + std::to_string(version) +
                                 ", newer than this server's " + std::to_string(latest));
    // version counts the steps done and so indexes the next: at 1 of 2, steps[1] runs and 2 is
    // recorded. A step that throws is not recorded.
    for (; version < latest; ++version) {
        access.run(steps[static_cast<std::size_t>(version)]);
        access.record(version + 1);
    }
}

} // namespace update_server
