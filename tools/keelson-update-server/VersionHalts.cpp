/*
 * Turns a batch of statistics into per-version device counts and halts. countOutcomes() filters
 * and sorts the batch, inserts the outcomes, adds only the newly inserted ones to the stored
 * counts, then tests those totals against the rule and records halts. Resuming a version clears
 * its counts and outcomes, so the same path starts again from zero. The functions keep no state
 * between calls: everything lives in the three tables, reached through the caller's query.
 */
#include "VersionHalts.h"

#include "ServerStore.h"

#include <map>
#include <set>
#include <tuple>

namespace update_server {

const char* const versionHaltsSchemaStep =
    "CREATE TABLE version_outcomes (app_id TEXT NOT NULL, version_name TEXT NOT NULL, device_id TEXT NOT NULL,"
    " outcome TEXT NOT NULL, PRIMARY KEY (app_id, version_name, outcome, device_id));"
    " CREATE TABLE version_counts (app_id TEXT NOT NULL, version_name TEXT NOT NULL, devices_set BIGINT NOT NULL,"
    " devices_failed BIGINT NOT NULL, PRIMARY KEY (app_id, version_name));"
    " CREATE TABLE version_halts (app_id TEXT NOT NULL, version_name TEXT NOT NULL, halted_at TEXT NOT NULL,"
    " reason TEXT NOT NULL, resumed_at TEXT);"
    " CREATE UNIQUE INDEX version_halts_active ON version_halts (app_id, version_name) WHERE resumed_at IS NULL;";

namespace {

const std::string setOutcome = "set";
const std::string failedOutcome = "update_fail";

// Rows per INSERT: four parameters each, far from either engine's limit.
constexpr std::size_t outcomesPerInsert = 500;

// app, version, outcome, device: the primary key's order, which is also the
// order the rows are inserted in.
using OutcomeRow = std::tuple<std::string, std::string, std::string, std::string>;

// The set drops repeats within the batch and sorts the rows, so concurrent batches insert shared
// keys in the same order. Rows without a device or version are skipped, but a missing app becomes
// "" and is counted under that name.
std::set<OutcomeRow> outcomeRows(const std::vector<Statistic>& statistics)
{
    std::set<OutcomeRow> rows;
    for (const Statistic& statistic : statistics) {
        const DeviceRecord& record = statistic.record;
        const std::string action = record.action.value_or("");
        if (action != setOutcome && action != failedOutcome)
            continue;
        if (record.deviceId.value_or("").empty() || record.versionName.value_or("").empty())
            continue;
        rows.emplace(record.appId.value_or(""), *record.versionName, action, *record.deviceId);
    }
    return rows;
}

// "($1, $2, $3, $4), ($5, ...)" for that many rows.
std::string valueLists(std::size_t rows, std::size_t columns)
{
    // Numbering runs on across rows: with 4 columns, the last parameter of the third row is 2 * 4
    // + 3 + 1 = $12.
    std::string text;
    for (std::size_t row = 0; row < rows; ++row) {
        text += row == 0 ? "(" : ", (";
        for (std::size_t column = 0; column < columns; ++column)
            text += (column == 0 ? "$" : ", $") + std::to_string(row * columns + column + 1);
        text += ")";
    }
    return text;
}

// Inserts the rows no device reported before; the new ones counted per version.
std::map<VersionKey, VersionCounts> insertNewOutcomes(const SqlQuery& query, const std::set<OutcomeRow>& rows)
{
    std::map<VersionKey, VersionCounts> added;
    // The inner loop advances first, so each pass takes up where the last one ended: 1200 rows go
    // out as 500, 500 and 200.
    for (auto first = rows.begin(); first != rows.end();) {
        SqlValues values;
        std::size_t count = 0;
        for (; first != rows.end() && count < outcomesPerInsert; ++first, ++count) {
            const auto& [appId, version, outcome, deviceId] = *first;
            values.insert(values.end(), {appId, version, outcome, deviceId});
        }
        // RETURNING yields only rows really inserted. A device that reported the same outcome in
        // an earlier batch conflicts, comes back as no row and adds nothing to the counts.
        const SqlRows inserted =
            query("INSERT INTO version_outcomes (app_id, version_name, outcome, device_id) VALUES " +
                      valueLists(count, 4) + " ON CONFLICT DO NOTHING RETURNING app_id, version_name, outcome",
                  values);
        for (const SqlValues& row : inserted) {
            VersionCounts& counts = added[{row.at(0).value_or(""), row.at(1).value_or("")}];
            // outcomeRows() lets only two outcomes through, so whatever is not "set" is a failure.
            ++(row.at(2) == setOutcome ? counts.devicesSet : counts.devicesFailed);
        }
    }
    return added;
}

// NULL reads as 0; text that does not start with a number makes stoll throw.
std::int64_t number(const SqlValue& value) { return value ? std::stoll(*value) : 0; }

// Adds inside the database and returns the new totals, so concurrent batches cannot overwrite each
// other's sums. Stored counts of 40 set and 3 failed with 2 and 1 added return 42 and 4; a version
// without a row starts at the added values.
VersionCounts addToCounts(const SqlQuery& query, const VersionKey& version, const VersionCounts& added)
{
    const SqlRows totals =
        query("INSERT INTO version_counts (app_id, version_name, devices_set, devices_failed) VALUES ($1, $2, $3, $4)"
              " ON CONFLICT (app_id, version_name) DO UPDATE SET"
              " devices_set = version_counts.devices_set + excluded.devices_set,"
              " devices_failed = version_counts.devices_failed + excluded.devices_failed"
              " RETURNING devices_set, devices_failed",
              {version.appId, version.version, std::to_string(added.devicesSet), std::to_string(added.devicesFailed)});
    return {number(totals.at(0).at(0)), number(totals.at(0).at(1))};
}

// The halt, unless the version's halt is active already.
std::optional<VersionHalt> recordHalt(const SqlQuery& query, const VersionKey& version, const VersionCounts& counts)
{
    // The conflict clause repeats the condition of the partial index version_halts_active, which
    // it needs to match that index. Only an active halt conflicts and gives nullopt; a version
    // whose earlier halts were all resumed gets a new row.
    VersionHalt halt{version, storeTimestamp(), rollbackSummary(counts), std::nullopt, counts};
    const SqlRows recorded = query("INSERT INTO version_halts (app_id, version_name, halted_at, reason)"
                                   " VALUES ($1, $2, $3, $4)"
                                   " ON CONFLICT (app_id, version_name) WHERE resumed_at IS NULL DO NOTHING"
                                   " RETURNING halted_at",
                                   {version.appId, version.version, halt.haltedAt, halt.reason});
    if (recorded.empty())
        return std::nullopt;
    return halt;
}

} // namespace

std::vector<VersionHalt> countOutcomes(const SqlQuery& query, const std::vector<Statistic>& statistics,
                                       const HaltRule& rule)
{
    const std::set<OutcomeRow> rows = outcomeRows(statistics);
    if (rows.empty())
        return {};
    // Both maps iterate in VersionKey order, which keeps the order in which counts rows are
    // locked. A version whose reports were all repeats is missing here, so the rule is not tested
    // for it again.
    std::map<VersionKey, VersionCounts> totals;
    for (const auto& [version, added] : insertNewOutcomes(query, rows))
        totals[version] = addToCounts(query, version, added);
    // The counts' rows stay locked to the commit: the last batch to count a
    // version sees every batch before it, so no halt falls between two instances.
    std::vector<VersionHalt> halts;
    // Runs after every version is counted, so all counts rows are taken before the first halt is
    // written.
    for (const auto& [version, counts] : totals) {
        if (!rule.halts(counts))
            continue;
        if (auto halt = recordHalt(query, version, counts))
            halts.push_back(std::move(*halt));
    }
    return halts;
}

std::vector<VersionKey> selectActiveHalts(const SqlQuery& query)
{
    std::vector<VersionKey> halted;
    for (const SqlValues& row : query("SELECT app_id, version_name FROM version_halts WHERE resumed_at IS NULL", {}))
        halted.push_back({row.at(0).value_or(""), row.at(1).value_or("")});
    return halted;
}

std::vector<VersionHalt> selectHalts(const SqlQuery& query)
{
    std::vector<VersionHalt> halts;
    // The left join keeps halts whose counts row a resume deleted, with 0 and 0. Counts are held
    // per version, not per halt: several halts of one version all show its current numbers.
    const SqlRows rows =
        query("SELECT h.app_id, h.version_name, h.halted_at, h.reason, h.resumed_at, coalesce(c.devices_set, 0),"
              " coalesce(c.devices_failed, 0) FROM version_halts h LEFT JOIN version_counts c"
              " ON c.app_id = h.app_id AND c.version_name = h.version_name"
              " ORDER BY h.halted_at, h.app_id, h.version_name",
              {});
    for (const SqlValues& row : rows)
        halts.push_back({{row.at(0).value_or(""), row.at(1).value_or("")},
                         row.at(2).value_or(""),
                         row.at(3).value_or(""),
                         row.at(4),
                         {number(row.at(5)), number(row.at(6))}});
    return halts;
}

std::string resumeActiveHalt(const SqlQuery& query, const VersionKey& version)
{
    const SqlValues key{version.appId, version.version};
    // Comes first to keep the order of counts before halts, even though it is not yet known
    // whether a halt is active. The throw below therefore relies on the caller rolling back, or
    // the counts would be lost.
    query("DELETE FROM version_counts WHERE app_id = $1 AND version_name = $2", key);
    const std::string resumedAt = storeTimestamp();
    const SqlRows resumed = query("UPDATE version_halts SET resumed_at = $3"
                                  " WHERE app_id = $1 AND version_name = $2 AND resumed_at IS NULL"
                                  " RETURNING halted_at",
                                  {version.appId, version.version, resumedAt});
    if (resumed.empty())
        throw NoActiveHalt{};
    // Without this, devices that reported before the resume would conflict in insertNewOutcomes()
    // and never enter the fresh counts.
    query("DELETE FROM version_outcomes WHERE app_id = $1 AND version_name = $2", key);
    return resumedAt;
}

} // namespace update_server
