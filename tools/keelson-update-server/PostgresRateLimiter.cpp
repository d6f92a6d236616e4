#include "PostgresRateLimiter.h"

namespace update_server {

namespace {

// Each request holds one for a single statement.
constexpr std::size_t limiterConnections = 4;

} // namespace

PostgresRateLimiter::PostgresRateLimiter(const std::string& url, unsigned requestsPerMinute)
    : pool_(url, limiterConnections, "-c synchronous_commit=off"), limit_(requestsPerMinute)
{
}

bool PostgresRateLimiter::admit(const std::string& client)
{
    if (limit_ == 0)
        return true;
    PostgresPool::Lease connection = pool_.take();
    const SqlRows admitted =
        connection->execute("INSERT INTO rate_windows AS counted (window_start, client_key, count)"
                            " VALUES (floor(extract(epoch FROM clock_timestamp()) / 60)::bigint, $1, 1)"
                            " ON CONFLICT (window_start, client_key) DO UPDATE SET count = counted.count + 1"
                            " WHERE counted.count < $2::integer RETURNING window_start",
                            {client, std::to_string(limit_)});
    if (admitted.empty())
        return false;
    // One thread of the instance prunes, once a minute.
    const long long minute = std::stoll(admitted.front().front().value_or("0"));
    long long pruned = prunedBefore_.load();
    if (minute > pruned && prunedBefore_.compare_exchange_strong(pruned, minute))
        connection->execute("DELETE FROM rate_windows WHERE window_start < $1::bigint", {std::to_string(minute)});
    return true;
}

} // namespace update_server
