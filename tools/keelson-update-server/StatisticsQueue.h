#pragma once

// The statistics on their way to the store: request threads queue their rows
// and one writer thread writes whatever is queued as one batch (one
// transaction), so a burst costs a few commits instead of one per row. Group
// commit: a request thread waits until the batch holding its row is committed,
// and only then may it answer 2xx, so no statistic that got a 2xx is lost to a
// crash. A batch is what queued while the previous one was being written, at
// most batchLimit rows. The queue holds at most `capacity` rows not yet taken
// by the writer; beyond that a request is refused at once instead of waiting.
// Each batch also counts the versions' outcomes and halts the versions the
// rule then calls for (ReleaseHalts), before its requests are answered.

#include "ReleaseHalts.h"
#include "ServerStore.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace update_server {

class StatisticsQueue {
public:
    enum class Outcome {
        written, // committed
        full, // refused at once: the queue holds its capacity
        failed, // the database refused the batch that held it
        closed, // refused: the server is stopping
    };

    StatisticsQueue(ServerStore& store, ReleaseHalts& halts, std::size_t capacity, std::size_t batchLimit);
    // Closes the queue.
    ~StatisticsQueue();
    StatisticsQueue(const StatisticsQueue&) = delete;
    StatisticsQueue& operator=(const StatisticsQueue&) = delete;

    // Queues the statistic and waits for its batch's commit (not when refused).
    Outcome add(Statistic statistic);

    // Refuses new statistics, writes every queued one and ends the writer.
    void close();

private:
    struct Batch {
        std::vector<Statistic> rows;
        bool finished = false;
        bool written = false;
    };

    void writeBatches();

    ServerStore& store_;
    ReleaseHalts& halts_;
    const std::size_t capacity_;
    const std::size_t batchLimit_;
    // Guards everything below; both condition variables wait on it.
    std::mutex mutex_;
    std::condition_variable queuedOrClosing_;
    std::condition_variable batchFinished_;
    std::deque<std::shared_ptr<Batch>> waiting_; // not yet taken by the writer
    std::size_t waitingRows_ = 0;
    bool closing_ = false;
    std::thread writer_;
};

} // namespace update_server
