#include "Platform/Threads/Dispatch.h"

#include "Platform/Base/Fatal.h"
#include "Platform/Base/GObjectPtr.h"
#include "Platform/Threads/MainThreadCheck.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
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
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<Task*>(data); }

// Tasks wait in our own locked list; one GLib source, attached once, drains it when
// an eventfd says there is work. Other threads never touch GLib's source lists
// (whose locking ThreadSanitizer cannot see), only the list and the eventfd.
class MainQueue final : public Queue {
public:
    MainQueue() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (wakeFd_ < 0)
            g_error("platform: cannot create the main queue's eventfd");
        GlibHandle<GSource, g_source_unref> source(g_unix_fd_source_new(wakeFd_, G_IO_IN));
        g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
        g_source_set_callback(source.get(), G_SOURCE_FUNC(&MainQueue::onWake), this, nullptr);
        g_source_attach(source.get(), nullptr);
    }

    void async(Task task) override
    {
        bool wasEmpty;
        {
            std::lock_guard lock(mutex_);
            wasEmpty = tasks_.empty();
            tasks_.push_back(std::move(task));
        }
        // A non-empty list already has a wake-up pending, or a drain under way that
        // wakes again for what it leaves.
        if (wasEmpty)
            wake();
    }
    const std::string& label() const override { return label_; }

private:
    static gboolean onWake(gint, GIOCondition, gpointer data)
    {
        static_cast<MainQueue*>(data)->drain();
        return G_SOURCE_CONTINUE;
    }

    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
    }

    // Runs the tasks queued when the dispatch began, one at a time outside the lock,
    // so a task posted by a running task waits for it; later ones wait for the next
    // dispatch so the context's other sources get their turn.
    void drain()
    {
        std::uint64_t count;
        [[maybe_unused]] auto read = ::read(wakeFd_, &count, sizeof count);
        size_t budget;
        {
            std::lock_guard lock(mutex_);
            budget = tasks_.size();
        }
        for (; budget > 0; --budget) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        std::lock_guard lock(mutex_);
        if (!tasks_.empty())
            wake();
    }

    std::string label_ = "main";
    int wakeFd_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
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
        // An idle worker counts for one waiting task only: it stays counted as idle
        // until it wakes, so tasks queued together need a worker each.
        if (tasks_.size() > static_cast<std::size_t>(idle_) && workers_ < maxWorkers) {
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
            bool woke = ready_.wait_for(lock, idleLifetime, [this] { return !tasks_.empty(); });
            --idle_;
            if (!woke) {
                --workers_;
                return;
            }
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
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

WorkItem::WorkItem(Task task) : state_(std::make_shared<State>()) { state_->task = std::move(task); }

void WorkItem::perform()
{
    if (!state_->cancelled.load())
        state_->task();
}

void WorkItem::cancel() { state_->cancelled.store(true); }

bool WorkItem::isCancelled() const { return state_->cancelled.load(); }

// ---- Dispatch ----

Queue& Dispatch::main()
{
    // Never destroyed: a source of the context points at it until the process ends.
    static auto* queue = new MainQueue;
    return *queue;
}

namespace {
// Attach the main queue's source while the process starts, on the main thread.
[[maybe_unused]] const bool mainQueueCreatedAtStart = (Dispatch::main(), true);
} // namespace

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
    // The timer is attached from the main thread, so the item reaches it through the
    // main queue's hand-off.
    if (!isMainThread()) {
        main().async([delay, item] { after(delay, item); });
        return;
    }
    auto* task = new Task([item] { item->perform(); });
    auto ms = static_cast<guint>(std::clamp<long long>(delay.count(), 0, G_MAXUINT));
    GlibHandle<GSource, g_source_unref> source(g_timeout_source_new(ms));
    g_source_set_callback(source.get(), runTaskOnce, task, deleteTask);
    g_source_attach(source.get(), nullptr);
}

bool Dispatch::isMainThread() { return std::this_thread::get_id() == mainThreadId.load(); }

void Dispatch::adoptCurrentThreadAsMain() { mainThreadId.store(std::this_thread::get_id()); }

void assertMainThread(const char* function)
{
    if (Dispatch::isMainThread())
        return;
    fatal(std::string("platform: ") + function + " must be called on the main thread");
}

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
    // Once the task is queued it may release this queue, so only the shared state
    // is touched from then on.
    std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->tasks.push_back(std::move(task));
    }
    state->ready.notify_one();
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->worker.get_id(); }

// ---- Semaphore ----

Semaphore::Semaphore(long initial) : count_(initial) {}

void Semaphore::signal()
{
    // Notify under the lock: a woken waiter may destroy the semaphore as soon as
    // it can take the lock, and the condition variable must still exist here.
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_one();
}

void Semaphore::wait()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool Semaphore::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

// ---- MainLoop ----

bool MainLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    APP_ASSERT_MAIN_THREAD();
    GMainContext* context = g_main_context_default();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Work finished on another thread may change the predicate without waking the
    // context, so a short tick re-checks it; the tick only bounds the latency.
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool satisfied = predicate();
    while (!satisfied && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(context, TRUE);
        satisfied = predicate();
    }
    g_source_remove(tick);
    return satisfied;
}

void MainLoop::drain()
{
    while (g_main_context_iteration(g_main_context_default(), FALSE)) {}
}

} // namespace platform
