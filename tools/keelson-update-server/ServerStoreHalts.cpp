/*
 * Runs the halt statements through the engine's own transaction and carries each result out in a
 * captured local.
 */
#include "ServerStore.h"

namespace update_server {

std::vector<VersionKey> ServerStore::activeHalts()
{
    std::vector<VersionKey> halted;
    transaction([&](const SqlQuery& query) { halted = selectActiveHalts(query); });
    return halted;
}

std::vector<VersionHalt> ServerStore::halts()
{
    std::vector<VersionHalt> halts;
    transaction([&](const SqlQuery& query) { halts = selectHalts(query); });
    return halts;
}

std::optional<std::string> ServerStore::resumeHalt(const VersionKey& version)
{
    std::string resumedAt;
    // NoActiveHalt leaves through the transaction, which rolls back first; only then does it
    // become nullopt here.
    try {
        transaction([&](const SqlQuery& query) { resumedAt = resumeActiveHalt(query, version); });
    } catch (const NoActiveHalt&) {
        return std::nullopt;
    }
    return resumedAt;
}

} // namespace update_server
