// The splash-screen cover on its own, over the simulated device's runtime: calls
// from other threads reach the splash-screen plugin on the main thread, the
// loader overlay follows the cover, and a cover that goes takes its spinner along.

#include "TidewellKeelsonUpdater/Switching/SplashscreenCover.h"
#include "tests/support/RecordingSplashScreen.h"
#include "tests/unit/SwitchingFixture.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

class SplashscreenCoverTest : public SwitchingFixture {
protected:
    SplashscreenCoverTest() { app.controller->keelsonBridge()->registerPluginInstance(splash); }

    std::shared_ptr<platform::headless::RecordedActivityIndicatorOverlay>
    loaderOf(const tidewell::SplashscreenCover& cover)
    {
        return std::dynamic_pointer_cast<platform::headless::RecordedActivityIndicatorOverlay>(
            cover.splashscreenLoaderView());
    }
    // Runs the action on a background queue and waits for it there.
    static void offMain(const std::function<void()>& action)
    {
        std::atomic<bool> done{false};
        platform::Dispatch::global(platform::QoS::background).async([&] {
            action();
            done = true;
        });
        ASSERT_TRUE(platform::MainLoop::runUntil([&] { return done.load(); }, std::chrono::seconds(5)));
    }

    std::shared_ptr<RecordingSplashScreen> splash = std::make_shared<RecordingSplashScreen>();
};

TEST_F(SplashscreenCoverTest, CallsFromABackgroundQueueReachThePluginOnTheMainThread)
{
    auto cover = std::make_shared<tidewell::SplashscreenCover>(host, true, std::chrono::milliseconds(0));
    offMain([&] { cover->showSplashscreen(); });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return splash->calls().size() == 1; }, std::chrono::seconds(5)));
    ASSERT_TRUE(loaderOf(*cover));
    EXPECT_TRUE(loaderOf(*cover)->isAnimating());
    EXPECT_EQ(loaderOf(*cover)->view(), app.controller->view());

    offMain([&] { cover->hideSplashscreen(); });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return splash->calls().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(splash->calls(), (std::vector<std::string>{"show autoShowSplashscreen", "hide autoHideSplashscreen"}));
    EXPECT_TRUE(splash->allOnMain());
    EXPECT_FALSE(cover->splashscreenLoaderView());
}

TEST_F(SplashscreenCoverTest, ASecondShowKeepsTheOneLoaderAndAHiddenCoverNeverTimesOut)
{
    auto cover = std::make_shared<tidewell::SplashscreenCover>(host, true, std::chrono::milliseconds(40));
    cover->showSplashscreen();
    auto first = loaderOf(*cover);
    cover->showSplashscreen();
    EXPECT_EQ(loaderOf(*cover), first);
    cover->hideSplashscreen();
    // Main-queue timers run in the order they fall due: a time-out left armed
    // would fire before this marker runs.
    std::atomic<bool> marker{false};
    platform::Dispatch::after(std::chrono::milliseconds(200), [&] { marker = true; });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return marker.load(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(cover->autoSplashscreenTimedOut());
    EXPECT_EQ(splash->calls(),
              (std::vector<std::string>{"show autoShowSplashscreen", "show autoShowSplashscreen",
                                        "hide autoHideSplashscreen"}));
    EXPECT_FALSE(first->isOnView());
}

TEST_F(SplashscreenCoverTest, ACoverLetGoOffTheMainThreadTakesItsSpinnerOffTheView)
{
    auto cover = std::make_shared<tidewell::SplashscreenCover>(host, true, std::chrono::milliseconds(0));
    cover->showSplashscreen();
    auto loader = loaderOf(*cover);
    ASSERT_TRUE(loader && loader->isOnView());
    offMain([&] { cover.reset(); });
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return !loader->isOnView(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(loader->isAnimating());
}

} // namespace
