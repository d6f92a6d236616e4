/*
 * Runs tasks on GLib's default main context, on pools of detached workers, or in order on a thread
 * of their own. Main-queue and delayed tasks travel as heap-allocated Tasks attached to GLib
 * sources, so they run when that context is iterated, which MainLoop can do by hand. The pools and
 * the serial queues instead keep a deque under a mutex, and their workers release that mutex while
 * a task runs. A WorkItem adds a cancel flag that is read just before its task would start.
 */
#include "Platform/Dispatch.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Captured while the process starts, on the thread that runs main().
std::atomic<std::thread::id> mainThreadId{std::this_thread::get_id()};

gboolean runTaskOnce(gpointer data)
{
    (*static_cast<Task*>(data))();
    // Removing the source makes GLib call deleteTask, so the task is freed there and not here.
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<Task*>(data); }

class MainQueue final : public Queue {
public:
    void async(Task task) override
    {
        // A fresh source rather than g_main_context_invoke: that one runs inline when
        // the caller owns the context, and a queue must never run a task re-entrantly.
        GSource* source = g_idle_source_new();
        // Idle sources start at a lower priority; this puts queued tasks level with the timeouts
        // that after() creates.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, runTaskOnce, new Task(std::move(task)), deleteTask);
        g_source_attach(source, nullptr);
        // The context holds its own reference from the attach on, so this drops only the
        // creator's.
        g_source_unref(source);
    }
    const std::string& label() const override { return label_; }

private:
    std::string label_ = "main";
};

// A pool that grows when every worker is busy and shrinks when workers idle, so
// blocking tasks cannot starve the queue.
class GlobalQueue final : public Queue {
public:
    explicit GlobalQueue(std::string label) : label_(std::move(label)) {}

    void async(Task task) override
    {
        std::unique_lock lock(mutex_);
        tasks_.push_back(std::move(task));
        // With all 64 workers busy the task stays in the deque, and the next worker to finish
        // picks it up.
        if (idle_ == 0 && workers_ < maxWorkers) {
            ++workers_;
            std::thread([this] { work(); }).detach();
        } else {
            ready_.notify_one();
        }
    }
    const std::string& label() const override { return label_; }

private:
    static constexpr int maxWorkers = 64;
    static constexpr auto idleLifetime = std::chrono::seconds(10);

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            // The predicate is tested before sleeping, so a worker coming back from a task takes
            // the next one without a notification. A false result means the deque was still empty
            // after 10 seconds; the count then drops under the same lock, so async never reckons
            // with a worker that has left.
            bool woke = ready_.wait_for(lock, idleLifetime, [this] { return !tasks_.empty(); });
            --idle_;
            if (!woke) {
                --workers_;
                return;
            }
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            // Unlocked, the task may queue more work here without deadlock, and other workers can
            // go on.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::string label_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    int workers_ = 0;
    int idle_ = 0;
};

} // namespace

// ---- WorkItem ----

struct WorkItem::State {
    Task task;
    std::atomic<bool> cancelled{false};
};

WorkItem::WorkItem(Task task) : state_(std::make_shared<State>())
{
    state_->task = std::move(task);
}

void WorkItem::perform()
{
    // The flag is read once, before the start: cancelling does not stop a task that is already
    // running.
    if (!state_->cancelled.load())
        state_->task();
}

void WorkItem::cancel() { state_->cancelled.store(true); }

bool WorkItem::isCancelled() const { return state_->cancelled.load(); }

// ---- Dispatch ----

Queue& Dispatch::main()
{
    static MainQueue queue;
    return queue;
}

Queue& Dispatch::global(QoS qos)
{
    // Never destroyed: detached workers may still be finishing while the process exits.
    static auto* background = new GlobalQueue("global.background");
    static auto* standard = new GlobalQueue("global.default");
    return qos == QoS::background ? *background : *standard;
}

std::shared_ptr<WorkItem> Dispatch::after(std::chrono::milliseconds delay, Task task)
{
    auto item = std::make_shared<WorkItem>(std::move(task));
    after(delay, item);
    return item;
}

void Dispatch::after(std::chrono::milliseconds delay, std::shared_ptr<WorkItem> item)
{
    // The source's task shares the item, so the caller may drop its handle and the work still
    // runs. A cancelled item's timer still fires, but does nothing.
    auto* task = new Task([item] { item->perform(); });
    // A negative delay becomes 0, and one too large for guint is capped instead of wrapping round
    // to a short one.
    auto ms = static_cast<guint>(std::clamp<long long>(delay.count(), 0, G_MAXUINT));
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(source, runTaskOnce, task, deleteTask);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

bool Dispatch::isMainThread() { return std::this_thread::get_id() == mainThreadId.load(); }

void Dispatch::adoptCurrentThreadAsMain() { mainThreadId.store(std::this_thread::get_id()); }

// ---- SerialQueue ----

struct SerialQueue::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> tasks;
    bool stopping = false;
    std::thread worker;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return stopping || !tasks.empty(); });
            // Empty here means stopping was set. Tasks still queued at that point run first: with
            // three waiting, the worker returns after the third.
            if (tasks.empty())
                return;
            Task task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>())
{
    state_->label = std::move(label);
    // The worker holds the state, so a queue released from one of its own tasks is safe.
    state_->worker = std::thread([state = state_] { state->run(); });
}

// Blocks until the queued tasks have run, except when called from one of them: a thread cannot
// join itself, so the worker is detached and finishes alone.
SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_one();
    if (isCurrent())
        state_->worker.detach();
    else
        state_->worker.join();
}

void SerialQueue::async(Task task)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->ready.notify_one();
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->worker.get_id(); }

// ---- Semaphore ----

Semaphore::Semaphore(long initial) : count_(initial) {}

void Semaphore::signal()
{
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    changed_.notify_one();
}

void Semaphore::wait()
{
    std::unique_lock lock(mutex_);
    // The count is tested under the lock, so a signal sent before the wait is not lost, and a
    // spurious wakeup takes nothing.
    changed_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool Semaphore::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // A timeout leaves the count untouched; a timeout of 0 takes a unit only if one is there
    // already.
    if (!changed_.wait_for(lock, timeout, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

// ---- MainLoop ----

bool MainLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    GMainContext* context = g_main_context_default();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Work finished on another thread may change the predicate without waking the
    // context, so a short tick re-checks it; the tick only bounds the latency.
    guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Tested before the deadline matters, so a condition that already holds succeeds even with a
    // timeout of 0.
    bool satisfied = predicate();
    while (!satisfied && std::chrono::steady_clock::now() < deadline) {
        // Blocks until some source is ready, at the latest the tick. The deadline is looked at
        // only between iterations, so a long task can overrun it.
        g_main_context_iteration(context, TRUE);
        satisfied = predicate();
    }
    g_source_remove(tick);
    return satisfied;
}

void MainLoop::drain()
{
    // Also runs tasks queued by the tasks it runs; timers not yet due are left waiting.
    while (g_main_context_iteration(g_main_context_default(), FALSE)) {
    }
}

} // namespace platform
