#pragma once

// Queues and synchronisation shared by every subsystem.
//
// The main queue is the GLib default main context: whatever iterates it (the GTK
// application, or a test pumping it with MainLoop::runUntil) runs main-queue work.
// Serial queues run their tasks in arrival order on one thread of their own; the
// global queues are growing thread pools, so a task that blocks (a ready wait, say)
// never starves the others.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace platform {

using Task = std::function<void()>;

class Queue {
public:
    virtual ~Queue() = default;
    virtual void async(Task task) = 0;
    virtual const std::string& label() const = 0;
};

enum class QoS { background, defaultQoS };

// A task that can be cancelled before it starts. Cancelling a running task only
// marks it; the task itself may look at isCancelled().
class WorkItem {
public:
    explicit WorkItem(Task task);
    void perform();
    void cancel();
    bool isCancelled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class Dispatch {
public:
    static Queue& main();
    static Queue& global(QoS qos = QoS::defaultQoS);

    // Runs on the main queue after the delay. The returned item cancels it.
    static std::shared_ptr<WorkItem> after(std::chrono::milliseconds delay, Task task);
    static void after(std::chrono::milliseconds delay, std::shared_ptr<WorkItem> item);

    static bool isMainThread();
    // The thread that owns the main queue. By default the thread that started the
    // process; a host that runs its main loop elsewhere says so once, before use.
    static void adoptCurrentThreadAsMain();
};

// Tasks in arrival order, on one worker thread owned by the queue. Destroying the
// queue lets the tasks already queued finish, then joins the worker.
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task) override;
    const std::string& label() const override;
    // True on this queue's worker thread.
    bool isCurrent() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class Semaphore {
public:
    explicit Semaphore(long initial = 0);
    void signal();
    void wait();
    // False when the time-out passed without a signal.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_;
};

// Runs f on the main thread and waits for its result; inline when already there.
template <typename F>
auto syncOnMain(F&& f) -> std::invoke_result_t<F&>
{
    using Result = std::invoke_result_t<F&>;
    if (Dispatch::isMainThread())
        return f();
    std::packaged_task<Result()> task(std::forward<F>(f));
    auto future = task.get_future();
    auto shared = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    Dispatch::main().async([shared] { (*shared)(); });
    return future.get();
}

class MainLoop {
public:
    // Iterates the main context until the predicate holds or the time-out passes.
    // Returns the predicate's last value. Main thread only.
    static bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
    // Runs whatever is ready on the main context without blocking.
    static void drain();
};

} // namespace platform
