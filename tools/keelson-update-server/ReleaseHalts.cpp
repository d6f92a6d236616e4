/*
 * Keeps the set of halted versions in memory, so that asking for an app's halts needs no database
 * query. Callers' threads change the set through recorded and resume, while the reader thread
 * replaces it whole with what the store lists. Both go through known_, whose change count decides
 * whether a finished reading may still be used. pauseMutex_ guards only the stop flag and the
 * reader's pause.
 */
#include "ReleaseHalts.h"

#include "RequestLog.h"

#include <chrono>

namespace update_server {

namespace {

// The names come from the devices' statistics.
std::string versionText(const VersionKey& version)
{
    return "version " + RequestLog::printable(version.version) + " of app " +
        (version.appId.empty() ? "(none)" : RequestLog::printable(version.appId));
}

} // namespace

ReleaseHalts::ReleaseHalts(ServerStore& store, HaltRule rule) : store_(store), rule_(rule)
{
    std::vector<VersionKey> halted = store_.activeHalts();
    // Filled before the thread starts: if the store throws above, there is no thread to join yet.
    known_.lock()->halted = std::set<VersionKey>(halted.begin(), halted.end());
    reader_ = std::thread([this] { readEverySecond(); });
}

ReleaseHalts::~ReleaseHalts()
{
    {
        // Set under the mutex, or the reader could test stop_, miss the notification and sleep out
        // its second while the destructor waits in join.
        std::lock_guard lock(pauseMutex_);
        stop_ = true;
    }
    stopping_.notify_one();
    reader_.join();
}

std::set<std::string> ReleaseHalts::halted(const std::string& appId) const
{
    std::set<std::string> versions;
    auto known = known_.lock();
    // The empty version sorts before the app's others, so the walk starts at its first key and
    // ends at the next app. This needs VersionKey ordered by appId first.
    for (auto at = known->halted.lower_bound({appId, ""}); at != known->halted.end() && at->appId == appId; ++at)
        versions.insert(at->version);
    return versions;
}

void ReleaseHalts::recorded(const std::vector<VersionHalt>& halts)
{
    for (const VersionHalt& halt : halts) {
        {
            auto known = known_.lock();
            known->halted.insert(halt.key);
            ++known->changes;
        }
        // Once it holds: whoever reads the line finds the version skipped.
        RequestLog::line(halt.haltedAt + " halted " + versionText(halt.key) + ": " + halt.reason);
    }
}

bool ReleaseHalts::resume(const VersionKey& version)
{
    // The store goes first: if it throws, the set in memory still holds the version as halted.
    const std::optional<std::string> resumedAt = store_.resumeHalt(version);
    if (!resumedAt)
        return false;
    {
        auto known = known_.lock();
        known->halted.erase(version);
        ++known->changes;
    }
    RequestLog::line(*resumedAt + " resumed " + versionText(version) + ": its devices are counted afresh");
    return true;
}

void ReleaseHalts::readEverySecond()
{
    std::unique_lock lock(pauseMutex_);
    while (!stopping_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
        // Unlocked during the query, so the destructor can set stop_ meanwhile; its join still
        // waits for the query to end.
        lock.unlock();
        read();
        lock.lock();
    }
}

void ReleaseHalts::read()
{
    // Taken before the query, which runs without the lock. If the count is 4 here and a resume
    // makes it 5 meanwhile, the list may still hold the resumed version, so it is dropped and the
    // next second's reading counts.
    const std::uint64_t changesBefore = known_.lock()->changes;
    try {
        std::vector<VersionKey> halted = store_.activeHalts();
        auto known = known_.lock();
        if (known->readFailing)
            RequestLog::line("halted versions read again");
        known->readFailing = false;
        if (known->changes == changesBefore)
            known->halted = std::set<VersionKey>(halted.begin(), halted.end());
    } catch (const std::exception& failure) {
        // The last set read stays; one line per outage, not one a second.
        auto known = known_.lock();
        if (!known->readFailing)
            RequestLog::line(std::string("halted versions not read, the last ones read still hold: ") + failure.what());
        known->readFailing = true;
    }
}

} // namespace update_server
