/*
 * Turns statistics into multi-row INSERT statements with their values bound by position. The
 * column list, the placeholders and the values must agree in order and number, so a new column has
 * to be added to all of them.
 */
#include "StatisticRows.h"

#include "Platform/Text/UnicodeText.h"

#include <algorithm>

namespace update_server {

namespace {

SqlValue flag(const std::optional<bool>& value)
{
    if (!value)
        return std::nullopt;
    return *value ? "1" : "0";
}

// The "$" numbers run on across rows: if there were 3 columns, two rows would give ($1, $2, $3),
// ($4, $5, $6).
std::string insertText(std::size_t rows, Placeholders placeholders)
{
    std::string sql = std::string("INSERT INTO stats (") + statisticColumns + ") VALUES ";
    std::size_t parameter = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        sql += row == 0 ? "(" : ", (";
        for (std::size_t column = 0; column < statisticColumnCount; ++column) {
            if (column > 0)
                sql += ", ";
            ++parameter;
            sql += placeholders == Placeholders::question ? "?" : "$" + std::to_string(parameter);
        }
        sql += ")";
    }
    return sql;
}

} // namespace

SqlValues statisticValues(const Statistic& statistic)
{
    const DeviceRecord& record = statistic.record;
    // The order is that of statisticColumns; swapping two entries would still bind, but into the
    // wrong columns.
    return {statistic.receivedAt,    record.deviceId,     record.appId,         record.action,   record.versionName,
            record.oldVersionName,   record.versionBuild, record.pluginVersion, record.customId, flag(record.isProd),
            flag(record.isEmulator), record.platform};
}

// One text with a NUL or malformed UTF-8 is enough to refuse the statistic; absent values pass,
// since they are bound as NULL.
bool storable(const Statistic& statistic)
{
    const SqlValues values = statisticValues(statistic);
    return std::all_of(values.begin(), values.end(),
                       [](const SqlValue& value) { return !value || platform::isNulFreeUtf8(*value); });
}

std::vector<StatisticsInsert> statisticsInserts(const std::vector<Statistic>& statistics, Placeholders placeholders)
{
    std::vector<StatisticsInsert> inserts;
    for (std::size_t first = 0; first < statistics.size(); first += statisticRowsPerInsert) {
        // The last statement takes what is left: at 5 rows per insert, 12 statistics would give 5,
        // 5 and 2. An empty list gives no statement.
        const std::size_t rows = std::min(statisticRowsPerInsert, statistics.size() - first);
        StatisticsInsert insert{insertText(rows, placeholders), {}};
        insert.values.reserve(rows * statisticColumnCount);
        for (std::size_t row = first; row < first + rows; ++row) {
            SqlValues values = statisticValues(statistics[row]);
            insert.values.insert(insert.values.end(), values.begin(), values.end());
        }
        inserts.push_back(std::move(insert));
    }
    return inserts;
}

} // namespace update_server
