#pragma once

// Requests per device in a sliding minute: a device that has made the limit's
// number of requests within the last 60 seconds is refused until its oldest one
// is a minute old. Refused requests do not count. Kept in this process's memory:
// the limit of the SQLite store, whose server is the only one.

#include "RequestLimit.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace update_server {

class RateLimiter : public RequestLimit {
public:
    using Clock = std::chrono::steady_clock;

    // 0 admits everything.
    explicit RateLimiter(unsigned requestsPerMinute);

    bool admit(const std::string& device) override { return admit(device, Clock::now()); }
    bool admit(const std::string& device, Clock::time_point now);

private:
    void forgetIdleDevices(Clock::time_point now);

    const unsigned limit_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> recent_;
    std::size_t tidyAt_; // the device count past which the next scan runs
};

} // namespace update_server
