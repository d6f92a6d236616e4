#pragma once

// Bringing a database's schema to the server's version, the same way on both
// engines: "schema_version" holds one row per step applied. Version 1 is the
// schema of the servers from before that table: a database with "stats" and no
// version recorded is at version 1. A database newer than the server is refused
// (an older server would misread it). The engine runs this inside one
// transaction that holds its migration lock, so concurrent starts migrate once.

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace update_server {

struct SchemaAccess {
    std::function<void(const std::string& sql)> run; // a script that answers no rows
    std::function<int()> recordedVersion; // the highest version in schema_version, 0 for none
    std::function<bool()> hasStatsTable;
    std::function<void(int version)> record;
};

// The steps both engines take, with the same tables and meaning; only the type
// of the statistics' own id differs.
std::vector<std::string> sharedSchemaSteps(const std::string& idColumn);

// The steps' SQL, step n (from 1) at index n - 1; throws std::runtime_error.
void migrateSchema(std::span<const std::string> steps, const SchemaAccess& access);

} // namespace update_server
