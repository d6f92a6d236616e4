/*
 * Checks how the application keeps track of background tasks, from their beginning under a name to
 * their end by identifier or expiration. Both tests work on the one shared Application, so each
 * has to end its tasks, or they would appear in the other's list of open ones.
 */
#include "Platform/App/Application.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using platform::Application;
using platform::BackgroundTaskIdentifier;
using platform::invalidBackgroundTask;

TEST(BackgroundTasks, EachTaskIsOpenFromBeginToItsOwnEnd)
{
    Application& application = Application::shared();
    BackgroundTaskIdentifier first = application.beginBackgroundTask("first", {});
    BackgroundTaskIdentifier second = invalidBackgroundTask;
    // Joining at once makes the write to second visible here and fixes the order of the two names.
    std::thread([&] { second = application.beginBackgroundTask("second", {}); }).join();
    EXPECT_NE(first, invalidBackgroundTask);
    EXPECT_NE(second, invalidBackgroundTask);
    EXPECT_NE(first, second);
    EXPECT_EQ(application.openBackgroundTasks(), (std::vector<std::string>{"first", "second"}));

    application.endBackgroundTask(first);
    application.endBackgroundTask(first); // a second end changes nothing
    EXPECT_EQ(application.openBackgroundTasks(), std::vector<std::string>{"second"});
    application.endBackgroundTask(second);
    EXPECT_TRUE(application.openBackgroundTasks().empty());
}

TEST(BackgroundTasks, ExpirationRunsEachOpenHandlerWhichEndsItsTask)
{
    Application& application = Application::shared();
    std::vector<std::string> expired;
    // Declared first and captured by reference, because the handler is made before
    // beginBackgroundTask returns the identifier it must end.
    BackgroundTaskIdentifier download = invalidBackgroundTask;
    download = application.beginBackgroundTask("download", [&] {
        expired.push_back("download");
        application.endBackgroundTask(download);
    });
    BackgroundTaskIdentifier ended = application.beginBackgroundTask("ended", [&] { expired.push_back("ended"); });
    application.endBackgroundTask(ended);

    application.expireBackgroundTasks();
    EXPECT_EQ(expired, std::vector<std::string>{"download"});
    EXPECT_TRUE(application.openBackgroundTasks().empty());
}
