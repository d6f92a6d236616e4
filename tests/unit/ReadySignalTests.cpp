// The ready signal and its watchdog over the whole headless runtime: a switched
// bundle that says it is ready is kept, a silent one is rolled back after the
// ready time-out, and the page hears "appReady" once the signal came or timed out.

#include "TidewellKeelsonUpdater/Bundles/BundleRecordJson.h"
#include "tests/unit/SwitchingFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace tidewell;
using namespace testing_support;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

// Runs the updater's ready check against real, short time-outs while each test turns the main loop
// by hand. A typical test installs bundles, names a fallback, switches to the new bundle and then
// either sends the signal or lets the watchdog run out. The outcome is read from several places
// that have to agree: the updater's stored state, the events the host received, the served page
// and the printed log. Every reload arms a new watchdog, so a roll-back is itself watched, and a
// test has to wait for that second check or answer it. The remaining tests cover the wait behind
// "appReady", the semaphore and the stored record of the last failure.
class ReadySignalTest : public SwitchingFixture {
protected:
    // Short enough that a test can sit through several time-outs. The value is read when a
    // watchdog is armed, so a test that needs another one has to set it before the switch.
    ReadySignalTest() { host->readyTimeoutMs = 30; }

    // Switches to the bundle as the page's "set" does.
    void switchTo(const std::string& id)
    {
        // The assertion sits inside the lambda, so a refused switch leaves only the lambda: the
        // failure is recorded, the drain is skipped and the calling test goes on. The drain lets
        // the main-thread work queued by the reload run before the caller looks at events or
        // state.
        printedBy([&] {
            ASSERT_EQ(switching.setAndReload(id), std::nullopt);
            platform::MainLoop::drain();
        });
    }
    // Ten seconds is only the upper limit: the loop stops as soon as no watchdog is pending. A
    // false result means one was still waiting, which is why callers assert on it.
    bool watchdogRan()
    {
        return platform::MainLoop::runUntil([&] { return !ready.watchdogPending(); }, 10s);
    }
    // Returns copies in the order they were sent. Events pile up for the whole test, so a caller
    // looking for a new one compares the size with a count taken earlier.
    std::vector<SentEvent> eventsNamed(const std::string& name) const
    {
        std::vector<SentEvent> named;
        for (const auto& event : host->events())
            if (event.name == name)
                named.push_back(event);
        return named;
    }
};

TEST_F(ReadySignalTest, ABundleThatSaysItIsReadyInTimeIsKept)
{
    // Needed for the last folder check below: with this on, the replaced bundleF001 is removed
    // once bundleN001 has proved itself.
    host->deletePrevious = true;
    install("bundleF001", "1.0.0", BundleStatus::SUCCESS);
    install("bundleN001", "1.0.1");
    printedBy([&] { core.updater.setFallbackBundle(core.updater.getBundleInfo("bundleF001")); });
    switchTo("bundleN001");
    LiveStdout log;

    // The answer is a snapshot taken before the status changes, so it still reads PENDING while
    // the stored record already reads SUCCESS.
    BundleInfo answered = ready.notifyAppReady();
    EXPECT_EQ(answered.getId(), "bundleN001");
    EXPECT_EQ(answered.status(), BundleStatus::PENDING) << "answered as read before it was marked";
    EXPECT_EQ(statusOf("bundleN001"), BundleStatus::SUCCESS);
    // The signal does not end the test: the armed watchdog is waited out as well, to show that it
    // leaves a bundle marked SUCCESS alone.
    ASSERT_TRUE(watchdogRan());

    EXPECT_EQ(core.updater.getCurrentBundleId(), "bundleN001");
    // Success also promotes the bundle: bundleN001 replaces bundleF001 as the one a later
    // roll-back would return to.
    EXPECT_EQ(core.updater.getFallbackBundle().getId(), "bundleN001");
    EXPECT_FALSE(std::filesystem::exists(core.updater.bundleRoot() / "bundleF001")) << "the previous one retired";
    // The single reload comes from the switch. A roll-back would have added "updateFailed" and a
    // second "appReloaded".
    EXPECT_THAT(host->eventNames(), ElementsAre("appReloaded"));
    EXPECT_TRUE(log.contains("Current bundle loaded successfully. [notifyAppReady was called] "));
    EXPECT_TRUE(log.contains("notifyAppReady was called. This is fine: " +
                             core.updater.getBundleInfo("bundleN001").toString()));
    EXPECT_EQ(ready.takeLastFailedBundle(), std::nullopt);
}

TEST_F(ReadySignalTest, ASilentBundleIsRolledBackToTheFallbackAndAnsweredOnce)
{
    // Both rounds share one host and one store. The failing bundle therefore gets its own id in
    // each round, and events are judged against counts taken before the switch.
    for (bool autoDeleteFailed : {false, true}) {
        SCOPED_TRACE(autoDeleteFailed ? "deleted" : "kept");
        host->deleteFailed = autoDeleteFailed;
        const std::string failed = autoDeleteFailed ? "bundleD001" : "bundleK001";
        install("bundleF001", "1.0.0", BundleStatus::SUCCESS);
        install(failed, "1.0.1");
        printedBy([&] { core.updater.setFallbackBundle(core.updater.getBundleInfo("bundleF001")); });
        const std::size_t eventsBefore = host->events().size();
        const std::size_t updateFailures = eventsNamed("updateFailed").size();
        switchTo(failed);
        // Taken while the bundle is still waiting for its signal. The event data, the log lines
        // and the stored failure record are all compared with this copy, so they must describe the
        // bundle as it was before it was marked ERROR or deleted.
        const BundleInfo silent = core.updater.getCurrentBundle();
        LiveStdout log;
        // Waits for the event and not for the watchdog to finish, because the roll-back's reload
        // arms another one at once. bundleF001 has only 30 ms to answer that one; without the
        // signal sent next it would be rolled back too.
        ASSERT_TRUE(
            platform::MainLoop::runUntil([&] { return eventsNamed("updateFailed").size() > updateFailures; }, 10s));
        // The fallback's page says it is ready, as a healthy bundle does.
        printedBy([&] { ready.notifyAppReady(); });
        // This is the watchdog armed for bundleF001. Letting it run out shows that the fallback
        // stays current.
        ASSERT_TRUE(watchdogRan());
        platform::MainLoop::drain();

        EXPECT_EQ(core.updater.getCurrentBundleId(), "bundleF001");
        EXPECT_EQ(statusOf("bundleF001"), BundleStatus::SUCCESS);
        EXPECT_EQ(servedPage(), "<p>bundleF001</p>");
        std::vector<std::string> names;
        for (std::size_t i = eventsBefore; i < host->events().size(); ++i)
            names.push_back(host->events()[i].name);
        // The first reload is the switch to the failing bundle and the last one is the return to
        // bundleF001, with the failure reported in between.
        EXPECT_THAT(names, ElementsAre("appReloaded", "updateFailed", "appReloaded"));
        EXPECT_EQ(eventsNamed("updateFailed").back().data, (keelson::JSObject{{"bundle", silent.toJSON()}}));
        using Statistic = RecordingStatisticsSender::Statistic;
        auto sent = core.statistics->sent();
        auto failure = std::find(sent.begin(), sent.end(), Statistic{"update_fail", "1.0.1"});
        ASSERT_NE(failure, sent.end());
        // Guards the read of failure[1]: the failure must not be the last statistic sent, since
        // the "set" of the fallback's version 1.0.0 is expected right behind it.
        ASSERT_NE(failure + 1, sent.end());
        EXPECT_EQ(failure[1], (Statistic{"set", "1.0.0"})) << "reported before the switch back";
        // A deleted bundle keeps a readable status, DELETED, even though its folder is gone; a
        // kept one stays on disk marked ERROR.
        EXPECT_EQ(statusOf(failed), autoDeleteFailed ? BundleStatus::DELETED : BundleStatus::ERROR);
        EXPECT_EQ(std::filesystem::exists(core.updater.bundleRoot() / failed), !autoDeleteFailed);
        EXPECT_TRUE(log.contains("notifyAppReady was not called, roll back current bundle: " + silent.toString()));
        EXPECT_TRUE(log.contains("Did you forget to call 'notifyAppReady()' in your Keelson App code?"));
        EXPECT_TRUE(log.contains("Resetting to: "));
        // Comparing with the setting checks both directions: the deletion lines have to appear in
        // the second round and must be missing in the first.
        EXPECT_EQ(log.contains("Deleting failing bundle: " + silent.toString()), autoDeleteFailed);
        EXPECT_EQ(log.contains("Delete version deleted: " + silent.toString()), autoDeleteFailed);

        // Taking the record also removes it, so the second call finds nothing and the same failure
        // is not handed out twice.
        auto first = ready.takeLastFailedBundle();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->toJSON(), silent.toJSON()) << "stored as it was when it failed";
        EXPECT_EQ(ready.takeLastFailedBundle(), std::nullopt);
    }
}

TEST_F(ReadySignalTest, ASilentBundleWithoutAFallbackReturnsToBuiltin)
{
    install("bundleN001", "1.0.1");
    // No fallback was named before this switch, which leaves builtin as the only place to return
    // to.
    switchTo("bundleN001");
    LiveStdout log;
    ASSERT_TRUE(watchdogRan());
    // The roll-back's reload arms the watchdog again, which finds builtin.
    ASSERT_TRUE(watchdogRan());
    EXPECT_TRUE(core.updater.isUsingBuiltin());
    EXPECT_EQ(servedPage(), "<p>builtin</p>");
    // The log line is polled for because it need not have been printed by the time the watchdog
    // stops being pending.
    EXPECT_TRUE(platform::MainLoop::runUntil(
        [&] { return log.contains("Built-in bundle is active. We skip the check for notifyAppReady."); }, 5s));
}

// What the page sees of a roll-back that runs out of trusted bundles: builtin in the
// end, one "updateFailed" per failed bundle, and no reload once builtin is served.
TEST_F(ReadySignalTest, ARollBackWithoutATrustedFallbackEndsOnBuiltinAndStaysThere)
{
    // One way for the fallback to let the roll-back down, with the trail the page should see.
    struct Case {
        const char* name;
        // What happens to the fallback bundleF001 while the new bundle's page runs.
        std::function<void()> whileTheNewPageRuns;
        // Bundle ids in the order their "updateFailed" events arrive.
        std::vector<std::string> failed;
        std::vector<std::string> events;
    };
    // With a silent fallback the chain is bundleN001, bundleF001, builtin: three reloads with a
    // failure between each pair. With the folder gone, bundleF001 is never served, so it neither
    // reloads nor fails, and two reloads around one failure remain.
    const std::vector<Case> cases = {
        {"the fallback is silent too",
         [] {},
         {"bundleN001", "bundleF001"},
         {"appReloaded", "updateFailed", "appReloaded", "updateFailed", "appReloaded"}},
        {"the fallback's folder is gone",
         [&] { std::filesystem::remove_all(core.updater.bundleRoot() / "bundleF001"); },
         {"bundleN001"},
         {"appReloaded", "updateFailed", "appReloaded"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Installed again for each case, because the one before left bundleN001 marked ERROR and
        // bundleF001 failed or without its folder.
        install("bundleF001", "1.0.0", BundleStatus::SUCCESS);
        install("bundleN001", "1.0.1");
        printedBy([&] { core.updater.setFallbackBundle(core.updater.getBundleInfo("bundleF001")); });
        const std::size_t eventsBefore = host->events().size();
        switchTo("bundleN001");
        c.whileTheNewPageRuns();
        std::string log = printedBy([&] {
            // Both conditions are needed: builtin becomes current before the watchdog armed by its
            // own reload has finished. The idle run afterwards lasts 5 x 30 = 150 ms, and its
            // result is ignored because its condition is never true.
            ASSERT_TRUE(platform::MainLoop::runUntil(
                [&] { return core.updater.isUsingBuiltin() && !ready.watchdogPending(); }, 10s));
            // Several more ready time-outs: a roll-back loop would reload in each.
            platform::MainLoop::runUntil([] { return false; }, 5 * std::chrono::milliseconds(host->readyTimeoutMs));
        });

        EXPECT_EQ(servedPage(), "<p>builtin</p>");
        std::vector<std::string> names, failed;
        const std::vector<SentEvent> events = host->events();
        for (std::size_t i = eventsBefore; i < events.size(); ++i) {
            const SentEvent& event = events[i];
            names.push_back(event.name);
            // Each lookup may come back null, so an event without a bundle record or an id adds
            // nothing to the list, and an id of another type adds a placeholder. Either way the
            // comparison below fails with a readable difference and no null pointer is followed.
            const keelson::JSValue* bundle = event.name == "updateFailed" ? event.data.find("bundle") : nullptr;
            const keelson::JSObject* record = bundle ? bundle->as<keelson::JSObject>() : nullptr;
            if (const keelson::JSValue* id = record ? record->find("id") : nullptr)
                failed.push_back(id->as<std::string>() ? *id->as<std::string>() : "<not a text>");
        }
        EXPECT_EQ(names, c.events);
        EXPECT_EQ(failed, c.failed);
        // The failed fallback must be forgotten as well; otherwise a later roll-back would lead to
        // bundleF001 again.
        EXPECT_EQ(core.defaults.string(TidewellUpdater::FALLBACK_VERSION), BundleInfo::ID_BUILTIN);
        EXPECT_EQ(statusOf("bundleN001"), BundleStatus::ERROR);
        EXPECT_THAT(log, HasSubstr("Resetting to builtin version"));
        EXPECT_THAT(log, HasSubstr("Built-in bundle is active. We skip the check for notifyAppReady."));
    }
}

TEST_F(ReadySignalTest, ANewWatchdogReplacesThePendingOne)
{
    install("bundleN001", "1.0.1");
    switchTo("bundleN001");
    LiveStdout log;
    // The switch has already armed one watchdog, so these two calls make three. Only the last may
    // carry out the check, hence one "Current bundle is: " line and one failure.
    ready.checkAppReady();
    ready.checkAppReady();
    ASSERT_TRUE(watchdogRan());
    platform::MainLoop::drain();
    EXPECT_EQ(log.occurrences("Current bundle is: "), 1u);
    EXPECT_EQ(eventsNamed("updateFailed").size(), 1u);
}

TEST_F(ReadySignalTest, TheReadyTimeoutIsReadWhenTheWatchdogIsArmed)
{
    install("bundleN001", "1.0.1");
    // A minute is far beyond the ten seconds watchdogRan() allows, so the test can pass only if
    // the later 20 ms watchdog takes over. Changing the setting does nothing to the one already
    // armed; the explicit checkAppReady() picks up the new value.
    host->readyTimeoutMs = 60000;
    switchTo("bundleN001");
    host->readyTimeoutMs = 20;
    LiveStdout log;
    ready.checkAppReady();
    ASSERT_TRUE(watchdogRan());
    EXPECT_TRUE(log.contains("Wait for 20 ms, then check for notifyAppReady"));
    EXPECT_TRUE(core.updater.isUsingBuiltin());
}

TEST_F(ReadySignalTest, AppReadyWaitsForTheSignalAndIsRetained)
{
    // With a minute to wait, an "appReady" that arrives within the ten-second limit below can only
    // have been released by the signal.
    host->readyTimeoutMs = 60000;
    host->splashscreen = true;
    const BundleInfo builtin = core.updater.getCurrentBundle();
    printedBy([&] { ready.sendReadyToJs(builtin, "No need to update"); });
    // Gives an early event 20 ms to show up. The result is ignored, as the condition never holds.
    platform::MainLoop::runUntil([] { return false; }, 20ms);
    EXPECT_TRUE(eventsNamed("appReady").empty()) << "no signal yet";

    printedBy([&] { ready.notifyAppReady(); });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !eventsNamed("appReady").empty(); }, 10s));
    // The splash screen may be hidden after the event is seen, so this gives it time; the exact
    // count is checked at the end.
    platform::MainLoop::runUntil([&] { return host->splashscreenHidden.load() == 1; }, 5s);
    const SentEvent appReady = eventsNamed("appReady").front();
    EXPECT_EQ(appReady.data, (keelson::JSObject{{"bundle", builtin.toJSON()}, {"status", "No need to update"}}));
    EXPECT_TRUE(appReady.retained);
    EXPECT_EQ(host->splashscreenHidden.load(), 1);
}

TEST_F(ReadySignalTest, AppReadyIsSentAfterTheTimeoutWithoutASignal)
{
    host->readyTimeoutMs = 25;
    LiveStdout log;
    ready.sendReadyToJs(core.updater.getCurrentBundle(), "disabled");
    // Nobody calls notifyAppReady() here, so the event can only follow the 25 ms time-out.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !eventsNamed("appReady").empty(); }, 10s));
    EXPECT_TRUE(log.contains("sendReadyToJs"));
    EXPECT_TRUE(log.contains("Semaphore wait timed out after 25ms"));
    EXPECT_EQ(host->splashscreenHidden.load(), 0) << "autoSplashscreen is off";
}

TEST_F(ReadySignalTest, TheWaitForAppReadyDoesNotKeepThePluginAlive)
{
    host->readyTimeoutMs = 100;
    LiveStdout log;
    ready.sendReadyToJs(core.updater.getCurrentBundle(), "disabled");
    // The weak pointer observes the host without owning it. It must expire as soon as the test
    // lets go, while the 100 ms wait is still running; a wait that owned the host would keep it
    // alive until the end.
    std::weak_ptr<TestPluginHost> plugin = host;
    host.reset();
    EXPECT_TRUE(plugin.expired());
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return log.contains("Semaphore wait timed out after 100ms"); }, 10s))
        << "the wait ends on its own";
}

TEST_F(ReadySignalTest, SemaphoreUpDropsASignalLeftFromBefore)
{
    LiveStdout log;
    // Leaves one signal behind with nobody waiting for it.
    ready.semaphoreDown();
    // Two drops for one signal: whichever finds none says so, and then both are done.
    ready.semaphoreUp();
    ready.semaphoreUp();
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return log.contains("Semaphore wait timed out after 0ms"); }, 10s));
    // Had the old signal survived, this wait would return true at once. Its own time-out adds the
    // second log line, the first being from the drop that found nothing: 1 + 1 = 2.
    EXPECT_FALSE(ready.semaphoreWait(0ms));
    EXPECT_EQ(log.occurrences("Semaphore wait timed out after 0ms"), 2u);
}

TEST_F(ReadySignalTest, AnUnreadableFailedRecordIsLoggedAndRemoved)
{
    // The two bytes "{x" are not valid JSON, so a record exists but cannot be turned into a
    // bundle.
    core.defaults.set(ReadySignal::lastFailedBundleDefaultsKey, platform::Bytes{'{', 'x'});
    std::string log = printedBy([&] { EXPECT_EQ(ready.takeLastFailedBundle(), std::nullopt); });
    EXPECT_THAT(log, testing::HasSubstr("Failed to read failed bundle info "));
    // Removing the broken record keeps the next call from failing on the same bytes again.
    EXPECT_FALSE(core.defaults.object(ReadySignal::lastFailedBundleDefaultsKey).has_value());

    log = printedBy([&] { EXPECT_EQ(ready.takeLastFailedBundle(), std::nullopt); });
    EXPECT_EQ(log, "") << "an absent record is silent";
}

} // namespace
