/*
 * Picks the database engine from the options: a PostgreSQL URL wins even when --db also named a
 * file. It also makes the timestamp text written to the database.
 */
#include "ServerStore.h"

#include "PostgresStore.h"
#include "ServerOptions.h"
#include "SqliteStore.h"

#include "Platform/Text/Iso8601.h"

#include <chrono>

namespace update_server {

std::unique_ptr<ServerStore> openStore(const ServerOptions& options)
{
    if (!options.databaseUrl.empty())
        return std::make_unique<PostgresStore>(options.databaseUrl);
    return std::make_unique<SqliteStore>(options.database);
}

std::string storeTimestamp()
{
    return platform::Iso8601::formatWithFractionalSeconds(std::chrono::system_clock::now());
}

} // namespace update_server
