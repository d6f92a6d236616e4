#pragma once

// Many request threads' one-row statements as one round trip to the database.
// A thread that asks while fewer than the allowed batches are under way runs one
// for every distinct key waiting (up to a limit), its own included, and wakes
// their askers; asks made meanwhile wait for a batch to end, and one of them
// runs the next. So a burst of N requests costs a few round trips, not N over a
// few pooled connections.
//
// A key asked twice at once goes in two batches: the statement sees each key
// once, and the rows it locks are locked in key order (keys are sorted), so two
// batches, of this instance or another, cannot deadlock.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace update_server {

template <typename Key, typename Answer>
class RoundTripBatch {
public:
    // The answers for the keys, sorted and distinct, in their order; throws for
    // the whole batch.
    using Run = std::function<std::vector<Answer>(const std::vector<Key>& keys)>;

    // At most limit keys a batch, and at most concurrent batches at once.
    RoundTripBatch(Run run, std::size_t limit, std::size_t concurrent)
        : run_(std::move(run)), limit_(limit), concurrent_(concurrent)
    {
    }

    // Rethrows the batch's failure.
    Answer ask(Key key)
    {
        Ask ask{std::move(key)};
        std::unique_lock lock(mutex_);
        waiting_.push_back(&ask);
        while (!ask.done) {
            if (running_ >= concurrent_)
                ask.woken.wait(lock);
            else
                runBatch(lock);
        }
        if (ask.failure)
            std::rethrow_exception(ask.failure);
        return std::move(*ask.answer);
    }

private:
    struct Ask {
        Key key;
        std::optional<Answer> answer;
        std::exception_ptr failure;
        bool done = false;
        std::condition_variable woken;
    };

    // With the lock held; releases it for the round trip.
    void runBatch(std::unique_lock<std::mutex>& lock)
    {
        ++running_;
        std::vector<Ask*> batch, later;
        std::set<Key> keys;
        for (Ask* ask : waiting_) {
            if (keys.size() < limit_ && keys.insert(ask->key).second)
                batch.push_back(ask);
            else
                later.push_back(ask);
        }
        waiting_ = std::move(later);
        std::sort(batch.begin(), batch.end(), [](const Ask* a, const Ask* b) { return a->key < b->key; });
        std::vector<Key> sortedKeys;
        for (const Ask* ask : batch)
            sortedKeys.push_back(ask->key);

        lock.unlock();
        std::vector<Answer> answers;
        std::exception_ptr failure;
        try {
            answers = run_(sortedKeys);
            if (answers.size() != batch.size())
                throw std::logic_error("a batch answered for other keys than it was asked");
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();

        for (std::size_t index = 0; index < batch.size(); ++index) {
            if (failure)
                batch[index]->failure = failure;
            else
                batch[index]->answer = std::move(answers[index]);
            batch[index]->done = true;
            batch[index]->woken.notify_one();
        }
        --running_;
        // One of those who came meanwhile runs the next batch.
        if (!waiting_.empty())
            waiting_.front()->woken.notify_one();
    }

    const Run run_;
    const std::size_t limit_;
    const std::size_t concurrent_;
    std::mutex mutex_;
    std::size_t running_ = 0;
    std::vector<Ask*> waiting_;
};

} // namespace update_server
