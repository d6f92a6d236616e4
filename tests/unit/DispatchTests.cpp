/*
 * Exercises the threading layer: the main queue and its loop, serial and global queues, delayed
 * items, the semaphore and synchronous calls onto the main thread. The test's own thread is the
 * main thread, so main-queue tasks run only while a test pumps the loop with runUntil, whereas
 * work on other threads is awaited through a Semaphore or a join. Tasks capture the test's locals
 * by reference, which is why a test waits for them before it returns. Waits carry a time limit
 * where a hang is the likely failure.
 */
#include "Platform/Threads/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// An upper limit for waits that should succeed; a passing run ends them as soon as their condition
// holds.
constexpr auto deadline = 5s;

TEST(MainQueue, RunsTasksOnTheMainThreadInOrderAndNeverReentrantly)
{
    // Plain variables are enough here, since the tasks run on this very thread inside runUntil.
    std::vector<int> order;
    bool allOnMain = true;
    Dispatch::main().async([&] {
        allOnMain &= Dispatch::isMainThread();
        order.push_back(1);
        // Posted from inside a main-queue task: must wait until this task returns.
        Dispatch::main().async([&] { order.push_back(3); });
        order.push_back(2);
    });
    Dispatch::main().async([&] { order.push_back(4); });
    ASSERT_TRUE(MainLoop::runUntil([&] { return order.size() == 4; }, deadline));
    EXPECT_TRUE(allOnMain);
    // The first task pushes 1, queues the 3 behind the already waiting 4, and pushes 2 before it
    // returns. Running the nested task at once would give 1, 3, 2, 4.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
}

TEST(MainQueue, TasksPostedFromOtherThreadsReachTheMainThread)
{
    std::atomic<int> ran{0};
    std::atomic<bool> wrongThread{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 8; ++i)
        posters.emplace_back([&] {
            for (int j = 0; j < 100; ++j)
                Dispatch::main().async([&] {
                    wrongThread = wrongThread || !Dispatch::isMainThread();
                    ++ran;
                });
        });
    // Joining before the loop is pumped shows that posting does not wait for the main thread. All
    // 800 tasks, 8 threads with 100 each, are queued by then.
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(MainLoop::runUntil([&] { return ran == 800; }, deadline));
    EXPECT_FALSE(wrongThread);
}

TEST(MainLoop, RunUntilReportsATimeOutAsFalse)
{
    EXPECT_FALSE(MainLoop::runUntil([] { return false; }, 20ms));
    // Even with no time to wait, the condition is tested at least once.
    EXPECT_TRUE(MainLoop::runUntil([] { return true; }, 0ms));
}

TEST(SerialQueue, KeepsEachProducersOrderAndRunsOneTaskAtATime)
{
    SerialQueue queue("test.serial");
    constexpr int producers = 4, perProducer = 500;
    std::mutex mutex;
    // Sized in advance, so tasks only append to the inner lists and the outer one never
    // reallocates.
    std::vector<std::vector<int>> seen(producers);
    std::atomic<int> running{0}, maxRunning{0}, done{0};
    std::atomic<bool> offQueue{false};

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i)
                queue.async([&, p, i] {
                    int now = ++running;
                    // If two tasks overlapped, the second would count 2 here and the maximum would
                    // no longer be 1.
                    maxRunning = std::max(maxRunning.load(), now);
                    offQueue = offQueue || !queue.isCurrent();
                    {
                        // Guards the lists even if the queue did run tasks side by side, so that
                        // such a failure shows in the counts and not as a data race.
                        std::lock_guard lock(mutex);
                        seen[p].push_back(i);
                    }
                    --running;
                    ++done;
                });
        });
    for (auto& thread : threads)
        thread.join();
    // The producers are joined, so this task is queued behind all 2000 others. On a queue that
    // runs one task at a time, its signal means they have finished.
    Semaphore finished;
    queue.async([&] { finished.signal(); });
    ASSERT_TRUE(finished.waitFor(deadline));

    EXPECT_EQ(done, producers * perProducer);
    EXPECT_EQ(maxRunning, 1);
    EXPECT_FALSE(offQueue);
    // Tasks of different producers may interleave freely; only the order within one producer is
    // promised.
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<size_t>(perProducer));
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    }
}

TEST(SerialQueue, DestructionFinishesTheTasksAlreadyQueued)
{
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.drain");
        Semaphore gate;
        // Keeps the queue's thread busy, so the fifty tasks pile up behind this one before the
        // gate opens.
        queue.async([&] { gate.wait(); });
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
        gate.signal();
    }
    // No wait is needed, because leaving the scope destroyed the queue and that returns only after
    // the queued tasks have run.
    EXPECT_EQ(ran, 50);
}

TEST(SerialQueue, CanBeReleasedByOneOfItsOwnTasks)
{
    auto queue = std::make_shared<SerialQueue>("test.self-release");
    Semaphore released;
    std::shared_ptr<SerialQueue> holder = queue;
    queue.reset();
    // The holder is captured by reference: a copy inside the task would be a second owner, and the
    // reset would not destroy the queue.
    holder->async([&holder, &released] {
        // The destructor runs on the thread it would otherwise join, and a thread cannot join
        // itself.
        holder.reset(); // the last owner goes from the queue's own thread
        released.signal();
    });
    ASSERT_TRUE(released.waitFor(deadline));
    EXPECT_EQ(holder, nullptr);
}

class GlobalQueueTest : public testing::TestWithParam<QoS> {};

TEST_P(GlobalQueueTest, BlockedTasksDoNotStarveLaterOnes)
{
    // More blocked tasks than cores: a fixed pool would never reach the releasing task.
    const int blocked = static_cast<int>(std::thread::hardware_concurrency()) + 4;
    // hardware_concurrency() may answer 0, which still leaves four blocked tasks; with 8 cores
    // there are 12. The releasing task comes after all of them and needs a thread of its own.
    Semaphore release, allDone;
    for (int i = 0; i < blocked; ++i)
        Dispatch::global(GetParam()).async([&] {
            release.wait();
            allDone.signal();
        });
    Dispatch::global(GetParam()).async([&] {
        for (int i = 0; i < blocked; ++i)
            release.signal();
    });
    for (int i = 0; i < blocked; ++i)
        ASSERT_TRUE(allDone.waitFor(deadline)) << "task " << i << " never finished";
}

TEST_P(GlobalQueueTest, TasksQueuedTogetherOntoOneIdleWorkerStillRunSideBySide)
{
    // Leave one worker idle, then queue a task that blocks until the next one runs:
    // one idle worker must not be counted for both.
    Semaphore warmedUp;
    Dispatch::global(GetParam()).async([&] { warmedUp.signal(); });
    ASSERT_TRUE(warmedUp.waitFor(deadline));
    // The signal is sent from inside the warm-up task, so its worker is not idle yet. This pause
    // gives it time to become so, and the result is of no interest.
    MainLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));

    Semaphore secondRan, firstDone;
    std::atomic<bool> firstSawSecond{false};
    Dispatch::global(GetParam()).async([&] {
        // If both tasks were assigned to the one idle worker, the second could not start while
        // this one waits, and the wait would time out as false.
        firstSawSecond = secondRan.waitFor(deadline);
        firstDone.signal();
    });
    Dispatch::global(GetParam()).async([&] { secondRan.signal(); });
    // Twice the limit, since the first task may use up a whole one before it signals. A starved
    // second task is then reported by the check below.
    ASSERT_TRUE(firstDone.waitFor(deadline + deadline));
    EXPECT_TRUE(firstSawSecond);
}

TEST_P(GlobalQueueTest, RunsTasksOffTheMainThread)
{
    // Starts at the failing value, so that the task has to write the result.
    std::atomic<bool> onMain{true};
    Semaphore done;
    Dispatch::global(GetParam()).async([&] {
        onMain = Dispatch::isMainThread();
        done.signal();
    });
    ASSERT_TRUE(done.waitFor(deadline));
    EXPECT_FALSE(onMain);
}

INSTANTIATE_TEST_SUITE_P(BothQualities, GlobalQueueTest, testing::Values(QoS::background, QoS::defaultQoS));

TEST(After, RunsOnMainNoEarlierThanTheDelay)
{
    // Taken before the item is scheduled, so the measured time cannot come out shorter than the
    // real delay.
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> firedAfter;
    bool onMain = false;
    Dispatch::after(30ms, [&] {
        firedAfter = std::chrono::steady_clock::now() - start;
        onMain = Dispatch::isMainThread();
    });
    ASSERT_TRUE(MainLoop::runUntil([&] { return firedAfter.has_value(); }, deadline));
    EXPECT_GE(*firedAfter, 30ms);
    EXPECT_TRUE(onMain);
}

TEST(After, ACancelledItemNeverRuns)
{
    bool cancelledRan = false, laterRan = false;
    auto item = Dispatch::after(10ms, [&] { cancelledRan = true; });
    // Due after the cancelled item, so once it has run the other has had its chance to fire.
    Dispatch::after(40ms, [&] { laterRan = true; });
    // Nothing can fire before this, because the loop is not pumped until the next line.
    item->cancel();
    ASSERT_TRUE(MainLoop::runUntil([&] { return laterRan; }, deadline));
    EXPECT_FALSE(cancelledRan);
    EXPECT_TRUE(item->isCancelled());
}

TEST(Semaphore, CountsSignalsAndTimesOut)
{
    // The initial 1 and the signal make 2, so two waits succeed at once and the third times out.
    Semaphore semaphore(1);
    semaphore.signal();
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_FALSE(semaphore.waitFor(20ms));

    std::thread signaller([&] { semaphore.signal(); });
    EXPECT_TRUE(semaphore.waitFor(deadline));
    signaller.join();
}

TEST(SyncOnMain, RunsInlineOnMainAndWaitsFromOtherThreads)
{
    // Nothing pumps the loop here, so queueing the call and waiting for it would hang; it has to
    // run in place.
    int inlineResult = syncOnMain([] { return Dispatch::isMainThread() ? 7 : -1; });
    EXPECT_EQ(inlineResult, 7);

    std::atomic<int> fromWorker{0};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        fromWorker = syncOnMain([] { return Dispatch::isMainThread() ? 42 : -1; });
        workerDone = true;
    });
    // The loop must be pumped before the join: the worker is waiting for the main thread, and
    // joining first would block both.
    ASSERT_TRUE(MainLoop::runUntil([&] { return workerDone.load(); }, deadline));
    worker.join();
    EXPECT_EQ(fromWorker, 42);
}

TEST(SyncOnMain, HandsAnExceptionBackToTheWaitingThread)
{
    std::atomic<bool> caught{false}, workerDone{false};
    std::thread worker([&] {
        try {
            // The return type is spelled out because a lambda that only throws would otherwise
            // return void.
            syncOnMain([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        workerDone = true;
    });
    ASSERT_TRUE(MainLoop::runUntil([&] { return workerDone.load(); }, deadline));
    worker.join();
    EXPECT_TRUE(caught);
}

} // namespace
