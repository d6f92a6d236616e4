/*
 * Runs repeating timers on the main loop, stops them from inside a tick or from another thread,
 * and then keeps the loop turning to show that the count no longer moves.
 */
#include "Platform/Threads/Dispatch.h"
#include "Platform/Threads/RepeatingTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using platform::MainLoop;
using platform::RepeatingTimer;

TEST(RepeatingTimer, TicksUntilTheTickItselfInvalidatesIt)
{
    int ticks = 0;
    std::weak_ptr<RepeatingTimer> weak;
    {
        auto timer = RepeatingTimer::scheduled(5ms, [&ticks](RepeatingTimer& self) {
            if (++ticks == 3)
                self.invalidate();
        });
        weak = timer;
        EXPECT_EQ(timer->interval(), 5ms);
    }
    // The run loop keeps the timer while it is valid, without an owner.
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(MainLoop::runUntil([&] { return ticks == 3; }, 5s));
    // Ten more intervals of 5 ms, in which a timer that was still scheduled would tick again.
    MainLoop::runUntil([] { return false; }, 50ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(weak.expired());
}

TEST(RepeatingTimer, InvalidatedFromAnotherThreadStopsTicking)
{
    std::atomic<int> ticks = 0;
    auto timer = RepeatingTimer::scheduled(2ms, [&ticks](RepeatingTimer&) { ++ticks; });
    ASSERT_TRUE(MainLoop::runUntil([&] { return ticks >= 2; }, 5s));
    // The join matters: invalidate() has returned before isValid() and the counter are read. The
    // lambda holds its own reference to the timer.
    std::thread([timer] { timer->invalidate(); }).join();
    EXPECT_FALSE(timer->isValid());
    const int seen = ticks;
    MainLoop::runUntil([] { return false; }, 30ms);
    EXPECT_EQ(ticks, seen);
}
