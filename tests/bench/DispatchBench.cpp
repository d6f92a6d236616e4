// Dispatch hops against their raw references in the same process:
//   main-queue post       vs  a bare g_idle_add on the same context;
//   serial-queue hop      vs  a bare condition-variable hand-off to one thread;
//   syncOnMain from a worker (the round trip a plugin makes to touch the UI).
// Compare the per-iteration times as ratios (ours / reference).

#include "Platform/Threads/Dispatch.h"
#include "tests/bench/BenchMain.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using namespace platform;

namespace {

void runMainUntil(const bool& done)
{
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
}

void BM_Reference_GlibIdle(benchmark::State& state)
{
    for (auto _ : state) {
        bool done = false;
        g_idle_add([](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &done);
        runMainUntil(done);
    }
}
BENCHMARK(BM_Reference_GlibIdle);

void BM_MainQueuePost(benchmark::State& state)
{
    for (auto _ : state) {
        bool done = false;
        Dispatch::main().async([&] { done = true; });
        runMainUntil(done);
    }
}
BENCHMARK(BM_MainQueuePost);

// The reference: one thread taking tasks from a deque under a mutex, nothing else.
class BareWorker {
public:
    BareWorker() : thread_([this] { run(); }) {}
    ~BareWorker()
    {
        post({});
        thread_.join();
    }
    void post(std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !tasks_.empty(); });
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            if (!task)
                return;
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
};

void BM_Reference_BareThreadHop(benchmark::State& state)
{
    BareWorker worker;
    Semaphore done;
    for (auto _ : state) {
        worker.post([&] { done.signal(); });
        done.wait();
    }
}
BENCHMARK(BM_Reference_BareThreadHop);

void BM_SerialQueueHop(benchmark::State& state)
{
    SerialQueue queue("bench.serial");
    Semaphore done;
    for (auto _ : state) {
        queue.async([&] { done.signal(); });
        done.wait();
    }
}
BENCHMARK(BM_SerialQueueHop);

void BM_SyncOnMainFromWorker(benchmark::State& state)
{
    constexpr int callsPerBatch = 100;
    for (auto _ : state) {
        bool finished = false;
        std::atomic<int> sum{0};
        std::thread worker([&] {
            for (int i = 0; i < callsPerBatch; ++i)
                sum += syncOnMain([] { return 1; });
            Dispatch::main().async([&] { finished = true; });
        });
        runMainUntil(finished);
        worker.join();
        benchmark::DoNotOptimize(sum.load());
    }
    state.SetItemsProcessed(state.iterations() * callsPerBatch);
}
BENCHMARK(BM_SyncOnMainFromWorker);

} // namespace

int main(int argc, char** argv) { return bench_support::runRegisteredBenchmarks(argc, argv); }
