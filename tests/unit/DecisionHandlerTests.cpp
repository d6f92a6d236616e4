/*
 * Checks that a DecisionHandler passes exactly one answer to its engine, however many copies
 * exist. The copies share one decision: the first answer wins, and if the last copy goes
 * unanswered the fallback is delivered. Calls from other threads are handed to the main loop.
 */
#include "Platform/Web/DecisionHandler.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr auto deadline = 5s;

enum class Answer { no, yes };

// What reached the engine, and on which thread.
struct Engine {
    // The handler's callback captures this, so an Engine has to outlive its handlers and any
    // answer still queued.
    std::vector<Answer> answers;
    bool allOnMain = true;

    DecisionHandler<Answer> handler(Answer fallback = Answer::yes)
    {
        return DecisionHandler<Answer>(
            [this](Answer answer) {
                // One answer off the main thread leaves this false for good.
                allOnMain = allOnMain && Dispatch::isMainThread();
                answers.push_back(answer);
            },
            fallback);
    }
};

TEST(DecisionHandler, OnlyTheFirstAnswerOfAllCopiesCountsAndNoFallbackFollows)
{
    // The inner block destroys both copies before the check, so a wrongly sent fallback would show
    // as a second entry.
    Engine engine;
    {
        auto handler = engine.handler();
        auto copy = handler;
        handler(Answer::no);
        copy(Answer::yes);
        handler(Answer::yes);
    }
    EXPECT_EQ(engine.answers, std::vector<Answer>{Answer::no});
}

TEST(DecisionHandler, DroppingEveryCopyUnansweredGivesTheFallbackOnce)
{
    Engine engine;
    {
        auto handler = engine.handler(Answer::no);
        auto copy = handler;
        {
            auto third = copy;
        }
        EXPECT_TRUE(engine.answers.empty()) << "copies are still alive";
    }
    EXPECT_EQ(engine.answers, std::vector<Answer>{Answer::no});
}

TEST(DecisionHandler, AnswersAndFallbacksFromOtherThreadsReachTheEngineOnTheMainThread)
{
    Engine engine;
    auto answered = engine.handler();
    auto dropped = engine.handler(Answer::no);
    // The lambda is mutable so that it can move dropped out of its capture.
    std::thread worker([answered, dropped = std::move(dropped)]() mutable {
        answered(Answer::yes);
        auto last = std::move(dropped); // the last copy goes out of scope on this thread
    });
    worker.join();
    // The main loop has not run since the worker started, so both answers must still be queued.
    EXPECT_TRUE(engine.answers.empty()) << "nothing may run on the worker";

    ASSERT_TRUE(MainLoop::runUntil([&] { return engine.answers.size() == 2; }, deadline));
    EXPECT_TRUE(engine.allOnMain);
    EXPECT_EQ(engine.answers, (std::vector<Answer>{Answer::yes, Answer::no}));
}

} // namespace
