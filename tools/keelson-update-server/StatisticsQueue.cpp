/*
 * Gathers rows from many request threads into shared batches that one writer thread stores. add()
 * appends a row to the newest batch in waiting_ and sleeps; writeBatches() takes the oldest,
 * writes it with the mutex released, then marks it finished and wakes the sleepers. close() stops
 * new rows, lets the writer drain the queue and joins it.
 */
#include "StatisticsQueue.h"

#include "RequestLog.h"

namespace update_server {

// writer_ is declared last, so the mutex, conditions and queue exist before its thread uses them.
StatisticsQueue::StatisticsQueue(ServerStore& store, ReleaseHalts& halts, std::size_t capacity, std::size_t batchLimit)
    : store_(store), halts_(halts), capacity_(capacity), batchLimit_(batchLimit), writer_([this] { writeBatches(); })
{
}

StatisticsQueue::~StatisticsQueue() { close(); }

StatisticsQueue::Outcome StatisticsQueue::add(Statistic statistic)
{
    std::unique_lock lock(mutex_);
    if (closing_)
        return Outcome::closed;
    if (waitingRows_ >= capacity_)
        return Outcome::full;
    if (waiting_.empty() || waiting_.back()->rows.size() >= batchLimit_)
        waiting_.push_back(std::make_shared<Batch>());
    // Shares ownership: the writer drops the batch from waiting_ and later lets go of it, while
    // this thread still has to read its result.
    const std::shared_ptr<Batch> batch = waiting_.back();
    batch->rows.push_back(std::move(statistic));
    ++waitingRows_;
    queuedOrClosing_.notify_one();
    batchFinished_.wait(lock, [&] { return batch->finished; });
    return batch->written ? Outcome::written : Outcome::failed;
}

void StatisticsQueue::close()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    queuedOrClosing_.notify_one();
    // False once joined, so the destructor after an explicit close() does nothing more.
    if (writer_.joinable())
        writer_.join();
}

void StatisticsQueue::writeBatches()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        queuedOrClosing_.wait(lock, [this] { return !waiting_.empty() || closing_; });
        // Closing, the writer still writes every queued batch first.
        if (waiting_.empty())
            return;
        const std::shared_ptr<Batch> batch = std::move(waiting_.front());
        waiting_.pop_front();
        waitingRows_ -= batch->rows.size();
        // Requests can queue the next batch during the write; this one has left waiting_, so no
        // row joins it.
        lock.unlock();
        bool written = false;
        try {
            // Known before the batch's devices are answered: the one whose
            // statistic halted a version is not offered it on its next check.
            halts_.recorded(store_.addStatistics(batch->rows, halts_.rule()));
            written = true;
        } catch (const std::exception& failure) {
            RequestLog::line("statistics not written (" + std::to_string(batch->rows.size()) +
                             " rows): " + failure.what());
        }
        lock.lock();
        batch->written = written;
        batch->finished = true;
        batchFinished_.notify_all();
    }
}

} // namespace update_server
