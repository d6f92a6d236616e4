/*
 * The check returns on the main thread; elsewhere it aborts, which EXPECT_DEATH confines to a
 * child process while matching the message.
 */
#include "Platform/Threads/MainThreadCheck.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(MainThreadCheckDeathTest, PassesOnTheMainThreadAndAbortsNamingTheFunctionElsewhere)
{
    platform::assertMainThread("Widget::show()");
    EXPECT_DEATH(std::thread([] { platform::assertMainThread("Widget::show()"); }).join(),
                 "Widget::show\\(\\) must be called on the main thread");
}

} // namespace
