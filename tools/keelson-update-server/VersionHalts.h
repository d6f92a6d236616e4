#pragma once

// The versions' outcomes and halts, in the database so that every instance sees
// the same:
//   version_outcomes  a row per app, version, outcome ("set", "update_fail") and
//                     device: a device counts once however often it reports
//   version_counts    those rows counted per app and version, kept with each
//                     batch, so the rule never counts a popular version's rows
//   version_halts     a row per halt (halted_at, reason, resumed_at); at most one
//                     without resumed_at per version (a partial unique index), so
//                     instances deciding at once record it once
// The same statements on both engines (SqlQuery), inside the caller's
// transaction. Every transaction that writes them takes the counts' rows before
// the halts' (a resume deletes its counts row first), in the order of
// VersionKey: instances writing at once wait for each other, never in a cycle.

#include "HaltRule.h"
#include "SqlValue.h"
#include "StatisticRows.h"

#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace update_server {

struct VersionKey {
    std::string appId;
    std::string version;
    auto operator<=>(const VersionKey&) const = default;
};

struct VersionHalt {
    VersionKey key;
    std::string haltedAt;
    std::string reason;
    std::optional<std::string> resumedAt;
    VersionCounts counts; // the version's, counted since it was last resumed
};

// The schema step that creates the three tables.
extern const char* const versionHaltsSchemaStep;

// Counts the statistics' outcomes ("set" and "update_fail" naming a device and
// a version) and records the halts the rule then calls for; the halts recorded
// here, none where the version's halt was active already. In the transaction
// that writes the statistics.
std::vector<VersionHalt> countOutcomes(const SqlQuery& query, const std::vector<Statistic>& statistics,
                                       const HaltRule& rule);

// The versions halted and not resumed.
std::vector<VersionKey> selectActiveHalts(const SqlQuery& query);
// Every halt, resumed ones too, oldest first.
std::vector<VersionHalt> selectHalts(const SqlQuery& query);
struct NoActiveHalt {};

// Resumes the version's active halt and forgets its outcomes, so that it is
// counted afresh; the time it was resumed. Throws NoActiveHalt when it has
// none: the transaction rolls back what it changed.
std::string resumeActiveHalt(const SqlQuery& query, const VersionKey& version);

} // namespace update_server
