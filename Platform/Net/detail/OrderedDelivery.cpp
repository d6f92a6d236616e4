#include "Platform/Net/detail/OrderedDelivery.h"

#include <deque>
#include <optional>
#include <thread>

namespace platform {

struct OrderedDelivery::State : std::enable_shared_from_this<State> {
    Queue* queue;
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<Task> pending;
    bool open = true;
    bool scheduled = false; // a runNext is on the queue
    std::optional<std::thread::id> runner;

    // Under the lock. One task per turn on the queue, so a busy stream does not
    // hold the main queue.
    void schedule()
    {
        scheduled = true;
        queue->async([self = shared_from_this()] { self->runNext(); });
    }

    void runNext()
    {
        std::unique_lock lock(mutex);
        scheduled = false;
        if (!open || pending.empty())
            return;
        Task task = std::move(pending.front());
        pending.pop_front();
        runner = std::this_thread::get_id();
        lock.unlock();
        task();
        task = nullptr; // the callback's captures go while it still counts as running
        lock.lock();
        runner.reset();
        finished.notify_all();
        if (open && !pending.empty())
            schedule();
    }
};

OrderedDelivery::OrderedDelivery(Queue& queue) : state_(std::make_shared<State>()) { state_->queue = &queue; }

void OrderedDelivery::post(Task task)
{
    std::lock_guard lock(state_->mutex);
    if (!state_->open)
        return;
    state_->pending.push_back(std::move(task));
    if (!state_->scheduled && !state_->runner)
        state_->schedule();
}

void OrderedDelivery::close()
{
    std::deque<Task> dropped;
    {
        std::unique_lock lock(state_->mutex);
        state_->open = false;
        dropped.swap(state_->pending);
        state_->finished.wait(lock,
                              [this] { return !state_->runner || *state_->runner == std::this_thread::get_id(); });
    }
    // Destroyed outside the lock: a capture's destructor may post again.
}

} // namespace platform
