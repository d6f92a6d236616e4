/*
 * Turns admission requests into batched upserts and reads the answers from the rows that come
 * back. admit skips the database when the limit is 0 and otherwise waits in batch_, which calls
 * admitBatch with a group of clients on a pooled connection. The statement counts and decides in
 * one step, so instances need no separate read that could go stale.
 */
#include "PostgresRateLimiter.h"

#include <set>

namespace update_server {

namespace {

// Parameters of one upsert: its values list.
constexpr std::size_t clientsPerBatch = 256;
// Upserts under way at once, each on a connection of its own.
constexpr std::size_t concurrentBatches = 4;

} // namespace

PostgresRateLimiter::PostgresRateLimiter(const std::string& url, unsigned requestsPerMinute)
    : pool_(url, concurrentBatches, "-c synchronous_commit=off"), limit_(requestsPerMinute),
      batch_([this](const std::vector<std::string>& clients) { return admitBatch(clients); }, clientsPerBatch,
             concurrentBatches)
{
}

bool PostgresRateLimiter::admit(const std::string& client)
{
    if (limit_ == 0)
        return true;
    return batch_.ask(client);
}

// The clients must be distinct: PostgreSQL refuses an ON CONFLICT DO UPDATE that would touch one
// row twice.
std::vector<bool> PostgresRateLimiter::admitBatch(const std::vector<std::string>& clients)
{
    std::string clientList;
    // The limit takes $1, so clients start at $2: two of them give "($2), ($3)".
    SqlValues values{std::to_string(limit_)};
    for (const std::string& client : clients) {
        values.push_back(client);
        clientList += (clientList.empty() ? "($" : ", ($") + std::to_string(values.size()) + ")";
    }
    PostgresPool::Lease connection = pool_.take();
    // In key order, so that two instances' upserts lock their rows alike.
    const SqlRows admittedRows = connection->execute(
        "INSERT INTO rate_windows AS counted (window_start, client_key, count)"
        " SELECT minute.start, batch.client_key, 1"
        " FROM (SELECT floor(extract(epoch FROM clock_timestamp()) / 60)::bigint AS start) AS minute,"
        " (VALUES " +
            clientList +
            ") AS batch (client_key) ORDER BY batch.client_key"
            " ON CONFLICT (window_start, client_key) DO UPDATE SET count = counted.count + 1"
            " WHERE counted.count < $1::integer RETURNING client_key, window_start",
        values);
    // With a limit of 3, a stored count of 2 becomes 3 and returns its row; a stored 3 returns
    // none, so absence from this set means refused.
    std::set<std::string> admitted;
    long long minute = 0;
    for (const SqlValues& row : admittedRows) {
        admitted.insert(row.at(0).value_or(""));
        minute = std::stoll(row.at(1).value_or("0"));
    }
    // One batch of the instance prunes, once a minute.
    long long pruned = prunedBefore_.load();
    // Batches that see the same new minute compete for the exchange, and the loser skips the
    // delete.
    if (minute > pruned && prunedBefore_.compare_exchange_strong(pruned, minute))
        connection->execute("DELETE FROM rate_windows WHERE window_start < $1::bigint", {std::to_string(minute)});
    std::vector<bool> answers;
    for (const std::string& client : clients)
        answers.push_back(admitted.contains(client));
    return answers;
}

} // namespace update_server
