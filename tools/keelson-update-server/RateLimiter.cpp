#include "RateLimiter.h"

#include <algorithm>

namespace update_server {

namespace {

constexpr auto window = std::chrono::minutes(1);
// Past this many devices, those without a request in the window are dropped.
constexpr std::size_t tidyThreshold = 10'000;

void dropOlderThanWindow(std::deque<RateLimiter::Clock::time_point>& times, RateLimiter::Clock::time_point now)
{
    while (!times.empty() && now - times.front() >= window)
        times.pop_front();
}

} // namespace

RateLimiter::RateLimiter(unsigned requestsPerMinute) : limit_(requestsPerMinute), tidyAt_(tidyThreshold) {}

bool RateLimiter::admit(const std::string& device, Clock::time_point now)
{
    if (limit_ == 0)
        return true;
    std::lock_guard lock(mutex_);
    if (recent_.size() > tidyAt_) {
        forgetIdleDevices(now);
        // Each scan is paid for by as many new devices as the scan kept: with more
        // devices active than the threshold, a scan per request would cost a pass over
        // all of them every time.
        tidyAt_ = std::max(tidyThreshold, 2 * recent_.size());
    }
    std::deque<Clock::time_point>& times = recent_[device];
    dropOlderThanWindow(times, now);
    if (times.size() >= limit_)
        return false;
    times.push_back(now);
    return true;
}

void RateLimiter::forgetIdleDevices(Clock::time_point now)
{
    for (auto entry = recent_.begin(); entry != recent_.end();) {
        dropOlderThanWindow(entry->second, now);
        entry = entry->second.empty() ? recent_.erase(entry) : std::next(entry);
    }
}

} // namespace update_server
