// Request threads' lookups shared as batches: every asker gets its own key's
// answer, a batch holds each key once and in order, no more batches run at once
// than allowed, and a failed batch fails each of its askers.

#include "tools/keelson-update-server/RoundTripBatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using update_server::RoundTripBatch;
using namespace std::chrono_literals;

// What the batches saw, checked as they run.
struct BatchWatch {
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    std::atomic<int> batches = 0;
    std::atomic<bool> unsortedOrRepeated = false;

    std::vector<std::string> answer(const std::vector<int>& keys)
    {
        const int now = ++running;
        for (int seen = mostAtOnce; now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {}
        ++batches;
        for (std::size_t index = 1; index < keys.size(); ++index)
            unsortedOrRepeated = unsortedOrRepeated || keys[index - 1] >= keys[index];
        std::this_thread::sleep_for(2ms); // a round trip, so that askers pile up
        std::vector<std::string> answers;
        for (int key : keys)
            answers.push_back("answer " + std::to_string(key));
        --running;
        return answers;
    }
};

TEST(UpdateServerRoundTripBatch, ManyAskersShareFewBatchesAndEachGetsItsOwnAnswer)
{
    BatchWatch watch;
    RoundTripBatch<int, std::string> batch([&](const std::vector<int>& keys) { return watch.answer(keys); }, 16, 2);
    constexpr int askers = 64;
    constexpr int asksEach = 20;
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int asker = 0; asker < askers; ++asker) {
        threads.emplace_back([&, asker] {
            for (int ask = 0; ask < asksEach; ++ask) {
                const int key = (asker * 7 + ask) % 40; // keys repeat across askers at once
                if (batch.ask(key) != "answer " + std::to_string(key))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(watch.unsortedOrRepeated);
    EXPECT_LE(watch.mostAtOnce, 2);
    EXPECT_LT(watch.batches, askers * asksEach / 2) << "asks were not shared";
}

TEST(UpdateServerRoundTripBatch, AFailedBatchFailsItsAskersAndTheNextOneRunsAgain)
{
    std::atomic<bool> failing = true;
    RoundTripBatch<int, int> batch(
        [&](const std::vector<int>& keys) {
            if (failing)
                throw std::runtime_error("the database went away");
            return std::vector<int>(keys.begin(), keys.end());
        },
        8, 1);
    EXPECT_THROW(batch.ask(1), std::runtime_error);
    failing = false;
    EXPECT_EQ(batch.ask(2), 2);
}

TEST(UpdateServerRoundTripBatch, ABatchThatAnswersTooFewKeysFailsRatherThanMixingAnswers)
{
    RoundTripBatch<int, int> batch([](const std::vector<int>&) { return std::vector<int>{}; }, 8, 1);
    EXPECT_THROW(batch.ask(1), std::logic_error);
}

} // namespace
