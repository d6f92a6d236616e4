#pragma once

// The halts as this instance knows them: the rule that halts a version, the set
// of halted versions the offers skip, and the news of a halt or a resume, logged.
// The set is read from the database at start and again every second by a thread
// of its own, so a halt another instance recorded, or a resume it made, reaches
// this one's offers within about a second; what this instance records or resumes
// counts at once.

#include "HaltRule.h"
#include "ServerStore.h"

#include "Platform/Threads/Guarded.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace update_server {

class ReleaseHalts {
public:
    // Reads the halted versions once; throws std::runtime_error when the
    // database refuses.
    ReleaseHalts(ServerStore& store, HaltRule rule);
    // Stops the reading thread.
    ~ReleaseHalts();
    ReleaseHalts(const ReleaseHalts&) = delete;
    ReleaseHalts& operator=(const ReleaseHalts&) = delete;

    const HaltRule& rule() const { return rule_; }

    // The app's halted versions.
    std::set<std::string> halted(const std::string& appId) const;

    // Halts a batch recorded (ServerStore::addStatistics): logged and skipped at once.
    void recorded(const std::vector<VersionHalt>& halts);

    // Resumes the version's active halt (ServerStore::resumeHalt): logged and
    // offered at once; false when it has none.
    bool resume(const VersionKey& version);

    // Every halt, resumed ones too, oldest first.
    std::vector<VersionHalt> list() { return store_.halts(); }

private:
    struct Known {
        std::set<VersionKey> halted;
        // Counts this instance's own changes: a reading that began before one is
        // older than it and is dropped.
        std::uint64_t changes = 0;
        bool readFailing = false;
    };

    void readEverySecond();
    void read();

    ServerStore& store_;
    const HaltRule rule_;
    platform::Guarded<Known> known_;
    // The reading thread's pause, cut short by the destructor.
    std::mutex pauseMutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::thread reader_;
};

} // namespace update_server
