/*
 * Checks that the accessor from lock() holds the lock for as long as it lives, both for one
 * blocked thread and for many competing read-modify-write rounds. The value is reached only
 * through such accessors, including on a const Guarded, and is built in place from constructor
 * arguments.
 */
#include "Platform/Threads/Guarded.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using platform::Guarded;

namespace {

TEST(Guarded, AnotherThreadWaitsWhileAnAccessorLives)
{
    Guarded<std::vector<std::string>> order;
    // Declared outside the block so that it can be joined after the accessor is gone; joining
    // while held lives would deadlock.
    std::thread other;
    {
        auto held = order.lock();
        other = std::thread([&] { order.lock()->push_back("other"); });
        // However long the other thread is given, it cannot get in before us.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held->push_back("holder");
    }
    other.join();
    EXPECT_EQ(*order.lock(), (std::vector<std::string>{"holder", "other"}));
}

TEST(Guarded, ReadModifyWriteThroughOneAccessorLosesNoUpdateAcrossThreads)
{
    struct Tally {
        int count = 0;
        int last = -1;
    };
    Guarded<Tally> tally;
    constexpr int threads = 8;
    constexpr int rounds = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&tally, t] {
            for (int i = 0; i < rounds; ++i) {
                // One accessor spans the read and the write. Locking separately for each would let
                // two threads read the same count, and one increment would be lost.
                auto access = tally.lock();
                const int seen = access->count;
                // Invites another thread in between, which only a held lock keeps out.
                std::this_thread::yield();
                access->count = seen + 1;
                access->last = t;
            }
        });
    for (auto& worker : workers)
        worker.join();
    const Guarded<Tally>& readOnly = tally;
    // 8 threads of 500 rounds must give exactly 4000.
    EXPECT_EQ(readOnly.lock()->count, threads * rounds);
    EXPECT_GE(readOnly.lock()->last, 0);
}

TEST(Guarded, BuildsItsValueFromTheGivenArguments)
{
    // Parentheses choose the vector's count and value constructor: three elements of 7, not the
    // two elements 3 and 7.
    Guarded<std::vector<int>> values(3, 7);
    EXPECT_EQ(*values.lock(), (std::vector<int>{7, 7, 7}));
}

} // namespace
