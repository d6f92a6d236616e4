#pragma once

// A statistic as rows of "stats": its columns' values and the multi-row INSERT
// SQLite writes a batch with (parameters only, never values in the text);
// PostgreSQL sends the same values by COPY.

#include "DeviceRecord.h"
#include "SqlValue.h"

#include <cstddef>
#include <string>
#include <vector>

namespace update_server {

struct Statistic {
    std::string receivedAt; // the server's UTC time, ISO 8601
    DeviceRecord record;
};

inline constexpr const char* statisticColumns = "received_at, device_id, app_id, action, version_name,"
                                                " old_version_name, version_build, plugin_version, custom_id, is_prod,"
                                                " is_emulator, platform";

// The values of one row, in the order of statisticColumns.
SqlValues statisticValues(const Statistic& statistic);

// Every text of the row is UTF-8 without NUL: what PostgreSQL's text takes. A
// row it refuses would fail the whole batch, every other device's rows with it.
bool storable(const Statistic& statistic);

// Parameters per row and rows per INSERT: the engines' parameter limits
// (SQLite 32766, PostgreSQL 65535) stay far away.
inline constexpr std::size_t statisticColumnCount = 12;
inline constexpr std::size_t statisticRowsPerInsert = 500;

// How an engine writes its n-th parameter (from 1): "?" (SQLite) or "$n"
// (PostgreSQL: the INSERTs its COPY is measured against).
enum class Placeholders { question, numbered };

struct StatisticsInsert {
    std::string sql; // INSERT INTO stats (...) VALUES (...), (...), ...
    SqlValues values;
};

// The INSERTs that write these statistics, in order, statisticRowsPerInsert rows
// at most each.
std::vector<StatisticsInsert> statisticsInserts(const std::vector<Statistic>& statistics, Placeholders placeholders);

} // namespace update_server
