#pragma once

// Requests per client in a fixed minute kept in the database, so every instance
// on it counts against one limit: a row of "rate_windows" per client and minute
// of the database's clock (the instances' own clocks may differ), raised by one
// upsert per admitted request:
//
//   INSERT ... VALUES (minute, client, 1) ON CONFLICT DO UPDATE SET count = count + 1
//   WHERE count < limit RETURNING window_start
//
// A refused request returns no row and does not count, as in RateLimiter.
// Unlike RateLimiter's sliding minute, the window is the calendar minute: a
// client refused at 12:00:50 is admitted again at 12:01:00 (not when its oldest
// request is a minute old), and a client that spends its limit at the end of one
// minute and again at the start of the next makes up to twice the limit within
// 60 seconds. The price is a round trip to the database, where the in-memory
// limiter costs a lookup: the requests that come at once share one upsert of
// many rows (RoundTripBatch), and the limiter's connection commits without
// waiting for the disk (synchronous_commit off), since a count lost to a database
// crash only lets a device make a few more requests. Each instance deletes the
// windows before the current one when it first sees a new minute.

#include "PostgresConnection.h"
#include "RequestLimit.h"
#include "RoundTripBatch.h"

#include <atomic>

namespace update_server {

class PostgresRateLimiter : public RequestLimit {
public:
    // 0 admits everything without asking the database.
    PostgresRateLimiter(const std::string& url, unsigned requestsPerMinute);

    // Throws std::runtime_error when the database refuses.
    bool admit(const std::string& client) override;

private:
    // Whether each client, sorted and distinct, is admitted.
    std::vector<bool> admitBatch(const std::vector<std::string>& clients);

    PostgresPool pool_;
    const unsigned limit_;
    std::atomic<long long> prunedBefore_ = 0; // the minute whose older windows are gone
    RoundTripBatch<std::string, bool> batch_;
};

} // namespace update_server
