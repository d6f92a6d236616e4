/*
 * Builds a notification center in each test, registers blocks that write into captured locals,
 * posts, and compares what was recorded. An observer without a queue runs inside post, so its
 * effects can be read once post returns or the posting thread is joined; one with a queue needs
 * the main loop to run first. The recorded lists also fix the order of delivery, which is the
 * order of registration.
 */
#include "Platform/App/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

TEST(NotificationCenter, DeliversByNameWithItsObjectOnThePostingThread)
{
    NotificationCenter center;
    std::vector<std::string> seen;
    std::thread::id deliveredOn;
    center.addObserver("A", [&](const Notification& n) {
        seen.push_back("A:" + std::any_cast<std::string>(n.object));
        deliveredOn = std::this_thread::get_id();
    });
    // Without a name the block hears both posts, while the one above hears only A.
    center.addObserver(std::nullopt, [&](const Notification& n) { seen.push_back("any:" + n.name); });

    std::thread poster([&] { center.post("A", std::string("payload")); });
    // Taken before join, because a joined std::thread gives back the empty id and the comparison
    // below would fail.
    const auto posterId = poster.get_id();
    poster.join();
    center.post("B");

    EXPECT_EQ(seen, (std::vector<std::string>{"A:payload", "any:A", "any:B"}));
    EXPECT_EQ(deliveredOn, posterId);
}

TEST(NotificationCenter, AnObserverWithAQueueIsCalledThere)
{
    NotificationCenter center;
    bool onMain = false, called = false;
    center.addObserver(
        "ping",
        [&](const Notification&) {
            onMain = Dispatch::isMainThread();
            called = true;
        },
        &Dispatch::main());
    // Once join returns, post has finished and the block is only waiting in the main queue, so
    // called can be read without a race.
    std::thread([&] { center.post("ping"); }).join();
    EXPECT_FALSE(called) << "queued observers must not run on the posting thread";
    ASSERT_TRUE(MainLoop::runUntil([&] { return called; }, 5s));
    EXPECT_TRUE(onMain);
}

TEST(NotificationCenter, RemovesByTokenByOwnerAndByOwnerAndName)
{
    NotificationCenter center;
    int owner = 0, otherOwner = 0;
    std::vector<std::string> seen;
    auto token = center.addObserver("x", [&](const Notification&) { seen.push_back("token"); });
    center.addObserver(
        "x", [&](const Notification&) { seen.push_back("owner-x"); }, nullptr, &owner);
    center.addObserver(
        "y", [&](const Notification&) { seen.push_back("owner-y"); }, nullptr, &owner);
    center.addObserver(
        "x", [&](const Notification&) { seen.push_back("other"); }, nullptr, &otherOwner);

    // These two removals leave "other" on x and "owner-y" on y: removal by owner and name spares
    // the owner's other names and other owners.
    center.removeObserver(token);
    center.removeObserver(&owner, std::string("x"));
    center.post("x");
    center.post("y");
    EXPECT_EQ(seen, (std::vector<std::string>{"other", "owner-y"}));

    seen.clear();
    center.removeObserver(&owner);
    center.post("x");
    center.post("y");
    EXPECT_EQ(seen, (std::vector<std::string>{"other"}));
}

TEST(NotificationCenter, AnObserverRemovedDuringAPostIsNotCalledAnyMore)
{
    NotificationCenter center;
    // Declared before the first block, which captures it by reference and so sees the token
    // assigned further down.
    ObserverToken second = 0;
    bool secondCalled = false, addedCalled = false;
    center.addObserver("x", [&](const Notification&) {
        // This block was registered first, so it removes the second while that one is still due in
        // the same post.
        center.removeObserver(second);
        // Added during the post: it hears the next post, not this one.
        center.addObserver("x", [&](const Notification&) { addedCalled = true; });
    });
    second = center.addObserver("x", [&](const Notification&) { secondCalled = true; });
    center.post("x");
    EXPECT_FALSE(secondCalled);
    EXPECT_FALSE(addedCalled);
    center.post("x");
    EXPECT_TRUE(addedCalled);
}

TEST(NotificationCenter, ABlockMayPostInTurn)
{
    NotificationCenter center;
    std::vector<std::string> seen;
    center.addObserver("outer", [&](const Notification&) {
        seen.push_back("outer");
        // The inner post runs to its end inside this block; a plain lock held during delivery
        // would deadlock here.
        center.post("inner");
    });
    center.addObserver("inner", [&](const Notification&) { seen.push_back("inner"); });
    center.post("outer");
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner"}));
}

TEST(NotificationCenter, ConcurrentPostsAndRemovalsAreSafe)
{
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        int owner = 0;
        while (!stop) {
            center.addObserver(
                "n", [&](const Notification&) { ++calls; }, nullptr, &owner);
            center.removeObserver(&owner);
        }
    });
    center.addObserver("n", [&](const Notification&) { ++calls; });
    for (int i = 0; i < 2000; ++i)
        center.post("n");
    stop = true;
    churn.join();
    // The lasting observer accounts for exactly 2000 calls; short-lived ones may add more, hence a
    // lower bound.
    EXPECT_GE(calls, 2000);
}

} // namespace
