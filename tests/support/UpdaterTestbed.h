/*
 * Puts an updater core on stores in a temporary folder and keeps what the core reports in two
 * lists: statistics in a sender of their own, download progress in the testbed. The testbed's
 * constructor installs both recorders before a test can reach the core. Reports are appended under
 * a mutex, one per recorder, and the accessors return copies taken under the same mutex, so a test
 * can compare them while other threads still report. Each list keeps the order in which reports
 * took the lock, duplicates included.
 */
#pragma once

// An updater core on a fresh data container, with what it reports recorded: its
// statistics and its download progress (both may come from any thread).

#include "Platform/Store/UserDefaults.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Server/StatisticsSender.h"
#include "tests/support/TemporaryDirectory.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class RecordingStatisticsSender final : public tidewell::StatisticsSender {
public:
    struct Statistic {
        std::string action;
        std::optional<std::string> versionName;
        // A missing version name and an empty one compare as different.
        bool operator==(const Statistic&) const = default;
    };

    // The third argument is dropped, so reports that differ only in it are recorded as equal.
    void sendStats(const std::string& action, const std::optional<std::string>& versionName,
                   const std::optional<std::string>&) override
    {
        std::lock_guard lock(mutex_);
        sent_.push_back({action, versionName});
    }

    std::vector<std::string> actions() const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> actions;
        for (const auto& statistic : sent_)
            actions.push_back(statistic.action);
        return actions;
    }
    std::vector<Statistic> sent() const
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Statistic> sent_;
};

struct ReportedProgress {
    std::string id;
    int percent = 0;
    bool ignoreMultipleOfTen = false;
    bool operator==(const ReportedProgress&) const = default;
};

class UpdaterTestbed {
public:
    // The progress callback holds this object's address; the mutex member keeps the testbed from
    // being copied or moved away from it.
    UpdaterTestbed()
    {
        updater.setStatisticsSender(statistics);
        updater.setNotifyDownloadRaw([this](const std::string& id, int percent, bool ignore) {
            std::lock_guard lock(mutex_);
            progress_.push_back({id, percent, ignore});
        });
    }

    std::filesystem::path libraryDir() const { return folder.path() / "Library"; }
    std::filesystem::path documentsDir() const { return folder.path() / "Documents"; }

    std::vector<ReportedProgress> progress() const
    {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    // (percent, ignoreMultipleOfTen) pairs, as the plugin would see them.
    std::vector<std::pair<int, bool>> percents() const
    {
        // Goes through progress(), which takes the lock; locking mutex_ here as well would
        // deadlock, since std::mutex is not recursive.
        std::vector<std::pair<int, bool>> percents;
        for (const auto& reported : progress())
            percents.emplace_back(reported.percent, reported.ignoreMultipleOfTen);
        return percents;
    }
    // Forgets the progress only; the recorded statistics stay.
    void clearProgress()
    {
        std::lock_guard lock(mutex_);
        progress_.clear();
    }

    TemporaryDirectory folder;
    platform::UserDefaults defaults{folder.path() / "Library" / "Preferences" / "defaults.json"};
    std::shared_ptr<tidewell::Logger> logger = std::make_shared<tidewell::Logger>("✨  TidewellUpdater");
    std::shared_ptr<RecordingStatisticsSender> statistics = std::make_shared<RecordingStatisticsSender>();
    // Built from the members above and from paths under folder, so it must stay declared after
    // them.
    tidewell::TidewellUpdater updater{logger, defaults, libraryDir(), documentsDir()};

private:
    mutable std::mutex mutex_;
    std::vector<ReportedProgress> progress_;
};

} // namespace testing_support
