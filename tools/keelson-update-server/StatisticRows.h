#pragma once

// A statistic as rows of "stats": its columns' values and the multi-row INSERT
// both engines write a batch with (parameters only, never values in the text).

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

// Parameters per row and rows per INSERT: both engines' parameter limits
// (SQLite 32766, PostgreSQL 65535) stay far away.
inline constexpr std::size_t statisticColumnCount = 12;
inline constexpr std::size_t statisticRowsPerInsert = 500;

// How an engine writes its n-th parameter (from 1): "?" or "$n".
enum class Placeholders { question, numbered };

struct StatisticsInsert {
    std::string sql; // INSERT INTO stats (...) VALUES (...), (...), ...
    SqlValues values;
};

// The INSERTs that write these statistics, in order, statisticRowsPerInsert rows
// at most each.
std::vector<StatisticsInsert> statisticsInserts(const std::vector<Statistic>& statistics, Placeholders placeholders);

} // namespace update_server
