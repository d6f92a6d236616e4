#pragma once

// What the endpoints ask of a rate limit: may this client make one more request
// now? Each store brings its own (RateLimiter in memory for one process,
// PostgresRateLimiter in the database that several instances share).

#include <string>

namespace update_server {

class RequestLimit {
public:
    virtual ~RequestLimit() = default;
    // True when the request is admitted (and counted); refused requests do not count.
    virtual bool admit(const std::string& client) = 0;
};

} // namespace update_server
