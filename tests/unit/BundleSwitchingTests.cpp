// The plugin's half of switching over the whole headless runtime: the web view
// follows the current bundle, with or without the page kept, and the page learns
// the keep-URL-path flag through a user script.

#include "tests/unit/SwitchingFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace tidewell;
using namespace testing_support;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

// Compared character for character, so even spacing matters. The script publishes the flag in
// three ways: localStorage, which outlasts a page load, a window property for code that asks
// later, and an event for code already listening. Storage access is wrapped because it can throw,
// and the event has a second form for engines without the CustomEvent constructor.
const std::string flagOnScript =
    R"JS((function(){ try { localStorage.setItem('__tidewell_keep_url_path_after_reload', '1'); } catch (err) {} window.__tidewellKeepUrlPathAfterReload = true; var evt; try { evt = new CustomEvent('KeelsonUpdaterKeepUrlPathAfterReload', { detail: { enabled: true } }); } catch (e) { evt = document.createEvent('CustomEvent'); evt.initCustomEvent('KeelsonUpdaterKeepUrlPathAfterReload', false, false, { enabled: true }); } window.dispatchEvent(evt); })();)JS";
// Undoes both stored forms by removing them instead of writing a false value, then announces the
// change with enabled set to false.
const std::string flagOffScript =
    R"JS((function(){ try { localStorage.removeItem('__tidewell_keep_url_path_after_reload'); } catch (err) {} delete window.__tidewellKeepUrlPathAfterReload; var evt; try { evt = new CustomEvent('KeelsonUpdaterKeepUrlPathAfterReload', { detail: { enabled: false } }); } catch (e) { evt = document.createEvent('CustomEvent'); evt.initCustomEvent('KeelsonUpdaterKeepUrlPathAfterReload', false, false, { enabled: false }); } window.dispatchEvent(evt); })();)JS";

using BundleSwitchingTest = SwitchingFixture;

TEST_F(BundleSwitchingTest, ReloadServesTheCurrentBundleAndArmsTheWatchdog)
{
    install("bundleA001", "1.0.1");
    LiveStdout log;
    // Setting only records which bundle is current; the web view and server path follow with the
    // reload on the next line.
    ASSERT_TRUE(core.updater.set("bundleA001"));
    ASSERT_TRUE(switching._reload());
    // Runs work still queued for the main thread, so the checks below see the finished switch.
    platform::MainLoop::drain();

    EXPECT_EQ(app.controller->getServerBasePath(), (core.updater.bundleRoot() / "bundleA001").string());
    EXPECT_EQ(app.webView().loadedUrls().back(), "keelson://localhost");
    EXPECT_EQ(servedPage(), "<p>bundleA001</p>");
    EXPECT_THAT(host->eventNames(), ElementsAre("appReloaded"));
    EXPECT_EQ(host->events()[0].data, keelson::JSObject{});
    // The reloaded bundle has to call notifyAppReady within the logged 10000 ms, so a check must
    // be pending now.
    EXPECT_TRUE(ready.watchdogPending());
    EXPECT_TRUE(log.contains("Reloading bundleA001"));
    EXPECT_TRUE(log.contains("Wait for 10000 ms, then check for notifyAppReady"));
}

TEST_F(BundleSwitchingTest, ReloadFromAnotherThreadAnswersOnceTheMainThreadHasSwitched)
{
    install("bundleA001", "1.0.1");
    printedBy([&] { ASSERT_TRUE(core.updater.set("bundleA001")); });
    // Written last by the caller thread, so once the main thread reads true, the two plain
    // variables set before it are visible as well.
    std::atomic<bool> answered = false;
    bool reloaded = false;
    std::string servedWhenAnswered;
    LiveStdout log;
    std::thread caller([&] {
        reloaded = switching._reload();
        // Read directly after the call returns, on the same thread: a reload that answered before
        // the switch was done would show the old path here.
        servedWhenAnswered = app.controller->getServerBasePath();
        answered = true;
    });
    // The test thread is the main thread and has to keep its loop running while the caller waits
    // for it. Joining first would leave both waiting on each other; the ten seconds bound a hang.
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return answered.load(); }, 10s));
    caller.join();
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(servedWhenAnswered, (core.updater.bundleRoot() / "bundleA001").string());
}

TEST_F(BundleSwitchingTest, ReloadKeepsThePagePathQueryAndFragmentOnlyWhenAsked)
{
    struct Case {
        bool keep;
        std::string expectedLoad;
    };
    for (const auto& c :
         {Case{true, "keelson://localhost/levels/3.html?seed=7#boss"}, Case{false, "keelson://localhost"}}) {
        SCOPED_TRACE(c.keep ? "kept" : "start page");
        host->keepUrlPath = c.keep;
        // Each pass uses its own id, so the served page cannot be a leftover of the previous pass.
        const std::string id = c.keep ? "bundleK001" : "bundleS001";
        install(id, "1.0.1");
        // Moves the page away from the start address first; otherwise keeping the path and
        // dropping it would end at the same address.
        app.webView().loadUrl("keelson://localhost/levels/3.html?seed=7#boss");
        printedBy([&] {
            ASSERT_TRUE(core.updater.set(id));
            ASSERT_TRUE(switching._reload());
            platform::MainLoop::drain();
        });
        EXPECT_EQ(app.webView().loadedUrls().back(), c.expectedLoad);
        EXPECT_EQ(app.webView().url(), c.expectedLoad);
        EXPECT_EQ(app.controller->getServerBasePath(), (core.updater.bundleRoot() / id).string());
        EXPECT_EQ(servedPage(), "<p>" + id + "</p>");
    }
}

TEST_F(BundleSwitchingTest, WithoutABridgeNothingIsSwitched)
{
    // Without the controller there is no bridge to switch. The calls must then return false and
    // leave no event, pending watchdog or changed marker behind.
    app.controller.reset();
    install("bundleA001", "1.0.1");
    printedBy([&] {
        ASSERT_TRUE(core.updater.set("bundleA001"));
        EXPECT_FALSE(switching._reload());
        // A reset that got as far as the updater would have made builtin current, which is what
        // the last check of this test rules out.
        EXPECT_FALSE(switching._resetToLastSuccessful(false));
        EXPECT_FALSE(switching.setInitialPath());
    });
    EXPECT_TRUE(host->events().empty());
    EXPECT_FALSE(ready.watchdogPending());
    EXPECT_EQ(core.updater.getCurrentBundleId(), "bundleA001") << "the reset never ran";
}

TEST_F(BundleSwitchingTest, ResetToLastSuccessfulGoesToTheFallbackOnlyWhenAskedAndThereIsOne)
{
    struct Case {
        const char* name;
        bool toLastSuccessful;
        bool fallbackIsBundle;
        std::string current;
        std::string line;
    };
    // The first row has a usable fallback but does not ask for it, and the third asks while the
    // fallback is builtin; both end on builtin. Only asking with a real fallback leads to
    // "bundleF001".
    const std::vector<Case> cases = {
        {"to builtin though a fallback exists", false, true, "builtin", "Resetting to builtin version"},
        {"to the fallback", true, true, "bundleF001", "Resetting to: "},
        {"to builtin, the fallback", true, false, "builtin", "Resetting to builtin version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install("bundleF001", "1.0.0", BundleStatus::SUCCESS);
        install("bundleC001", "1.0.1");
        std::string log = printedBy([&] {
            // Passing no bundle puts the fallback marker back to builtin, which also clears what
            // the previous row set.
            core.updater.setFallbackBundle(c.fallbackIsBundle ? std::optional(core.updater.getBundleInfo("bundleF001"))
                                                              : std::nullopt);
            ASSERT_TRUE(core.updater.set("bundleC001"));
            EXPECT_TRUE(switching._resetToLastSuccessful(c.toLastSuccessful));
            platform::MainLoop::drain();
        });
        EXPECT_EQ(core.updater.getCurrentBundleId(), c.current);
        EXPECT_EQ(servedPage(), "<p>" + c.current + "</p>");
        EXPECT_THAT(log, HasSubstr(c.line));
    }
}

TEST_F(BundleSwitchingTest, ResetToLastSuccessfulTakesOnlyAWholeFallbackThatHasNotFailedElseBuiltin)
{
    struct Case {
        const char* name;
        // Done to the fallback bundleF001 once bundleC001 is current.
        std::function<void()> breakFallback;
    };
    const auto root = core.updater.bundleRoot();
    // In the last row the fallback is the current bundle, so going back to it would reload the
    // very bundle being left.
    const std::vector<Case> cases = {
        {"its folder is gone", [&] { std::filesystem::remove_all(root / "bundleF001"); }},
        {"its index.html is gone", [&] { std::filesystem::remove(root / "bundleF001" / "index.html"); }},
        {"its record says DELETED", [&] { core.updater.setBundleStatus("bundleF001", BundleStatus::DELETED); }},
        {"it failed", [&] { core.updater.setBundleStatus("bundleF001", BundleStatus::ERROR); }},
        {"it is the bundle being left", [&] { core.updater.setFallbackBundle(core.updater.getCurrentBundle()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install("bundleF001", "1.0.0", BundleStatus::SUCCESS);
        install("bundleC001", "1.0.1");
        // Events pile up over the passes of the loop, so each pass compares with its own starting
        // count.
        const std::size_t eventsBefore = host->events().size();
        std::string log = printedBy([&] {
            core.updater.setFallbackBundle(core.updater.getBundleInfo("bundleF001"));
            ASSERT_TRUE(core.updater.set("bundleC001"));
            // Runs after both markers are set, so the fallback was sound when chosen and is found
            // unusable only at the reset.
            c.breakFallback();
            EXPECT_TRUE(switching._resetToLastSuccessful(true));
            platform::MainLoop::drain();
        });
        EXPECT_TRUE(core.updater.isUsingBuiltin());
        // The unusable fallback must also be replaced in storage, or the next reset would meet it
        // again.
        EXPECT_EQ(core.defaults.string(TidewellUpdater::FALLBACK_VERSION), BundleInfo::ID_BUILTIN);
        EXPECT_EQ(servedPage(), "<p>builtin</p>");
        EXPECT_THAT(log, HasSubstr("Resetting to builtin version"));
        // Exactly one more event: trying the fallback and then going to builtin must not announce
        // two reloads.
        ASSERT_EQ(host->events().size(), eventsBefore + 1);
        EXPECT_EQ(host->events().back().name, "appReloaded");
    }
}

TEST_F(BundleSwitchingTest, TheSetCallSwitchesOrGivesItsRejectionText)
{
    install("bundleA001", "1.0.1");
    std::optional<std::string> answer;
    // An empty optional means the switch worked; otherwise it holds the text to reject the call
    // with.
    printedBy([&] { answer = switching.setAndReload("bundleA001"); });
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(servedPage(), "<p>bundleA001</p>");

    printedBy([&] { answer = switching.setAndReload("bundleZ999"); });
    EXPECT_EQ(answer, "Update failed, id bundleZ999 doesn't exist");
    // The refused id leaves the earlier bundle current.
    EXPECT_EQ(core.updater.getCurrentBundleId(), "bundleA001");

    std::string log = printedBy([&] {
        answer = switching.setAndReload(BundleInfo::ID_BUILTIN);
        platform::MainLoop::drain();
    });
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_TRUE(core.updater.isUsingBuiltin());
    EXPECT_EQ(servedPage(), "<p>builtin</p>");
    EXPECT_THAT(log, HasSubstr("Set active bundle: builtin"));
    // Switching to builtin through the set call is counted as "reset", and the unknown id as
    // "set_fail", so three calls give three different actions.
    EXPECT_EQ(core.statistics->actions(), (std::vector<std::string>{"set", "set_fail", "reset"}));
}

TEST_F(BundleSwitchingTest, TheFlagScriptsAreTheOnesThePageExpects)
{
    EXPECT_EQ(BundleSwitching::keepUrlPathFlagScript(true), flagOnScript);
    EXPECT_EQ(BundleSwitching::keepUrlPathFlagScript(false), flagOffScript);
}

TEST_F(BundleSwitchingTest, TheFlagIsInstalledOncePerChangeAndRunInThePageEachTime)
{
    auto& view = app.webView();
    // The view may already hold other user scripts; only those added after this point are looked
    // at.
    const std::size_t scriptsBefore = view.userScripts().size();
    auto flagScripts = [&] {
        std::vector<std::string> sources;
        for (std::size_t i = scriptsBefore; i < view.userScripts().size(); ++i) {
            const auto& script = view.userScripts()[i];
            // Running at document start puts the flag in place before the page's own scripts can
            // ask for it, and only in the main frame.
            EXPECT_EQ(script.injectionTime, platform::UserScriptInjectionTime::atDocumentStart);
            EXPECT_TRUE(script.forMainFrameOnly);
            sources.push_back(script.source);
        }
        return sources;
    };
    auto evaluations = [&](const std::string& script) {
        return std::count(view.evaluatedScripts().begin(), view.evaluatedScripts().end(), script);
    };

    switching.syncKeepUrlPathFlag(true);
    EXPECT_TRUE(flagScripts().empty()) << "the web view is changed on a later turn of the main queue";
    platform::MainLoop::drain();
    EXPECT_EQ(flagScripts(), std::vector<std::string>{flagOnScript});
    EXPECT_EQ(evaluations(flagOnScript), 1);
    EXPECT_EQ(switching.keepUrlPathFlagLastValue(), true);

    switching.syncKeepUrlPathFlag(true);
    platform::MainLoop::drain();
    EXPECT_EQ(flagScripts(), std::vector<std::string>{flagOnScript}) << "the same value is not added again";
    // The repeated value adds no second user script but is evaluated again, so the page now open
    // is told each time.
    EXPECT_EQ(evaluations(flagOnScript), 2);

    // A changed value is appended after the old one. On the next load both run in order, on and
    // then off, which leaves the flag off.
    switching.syncKeepUrlPathFlag(false);
    platform::MainLoop::drain();
    EXPECT_EQ(flagScripts(), (std::vector<std::string>{flagOnScript, flagOffScript}))
        << "user scripts stay; the later one undoes the earlier on every load";
    EXPECT_EQ(evaluations(flagOffScript), 1);
    EXPECT_EQ(switching.keepUrlPathFlagLastValue(), false);
}

TEST_F(BundleSwitchingTest, TheFlagWaitsForNothingOnceThePluginIsGone)
{
    switching.syncKeepUrlPathFlag(true);
    // Counted after the call but before the queue runs, so the pending change is not yet included.
    const std::size_t evaluated = app.webView().evaluatedScripts().size();
    const std::size_t scripts = app.webView().userScripts().size();
    // The host goes away while the change is still queued. The queued work must notice this and
    // leave the web view untouched.
    host.reset();
    platform::MainLoop::drain();
    EXPECT_EQ(app.webView().evaluatedScripts().size(), evaluated);
    EXPECT_EQ(app.webView().userScripts().size(), scripts);
}

TEST_F(BundleSwitchingTest, TheInitialPathServesTheCurrentBundleWithoutLoading)
{
    install("bundleA001", "1.0.1");
    printedBy([&] { ASSERT_TRUE(core.updater.set("bundleA001")); });
    host->keepUrlPath = true;
    // The initial path only changes what is served, so the number of loads must stay the same.
    const std::size_t loads = app.webView().loadedUrls().size();
    LiveStdout log;
    EXPECT_TRUE(switching.setInitialPath());
    platform::MainLoop::drain();

    EXPECT_EQ(app.webView().loadedUrls().size(), loads);
    EXPECT_EQ(servedPage(), "<p>bundleA001</p>");
    EXPECT_TRUE(log.contains("Initial load bundleA001"));
    EXPECT_EQ(switching.keepUrlPathFlagLastValue(), true);
    EXPECT_EQ(app.webView().userScripts().back().source, flagOnScript);
}

TEST_F(BundleSwitchingTest, AnInitialPathWhoseFolderIsGoneServesBuiltinAndKeepsTheMarkers)
{
    install("bundleA001", "1.0.1");
    printedBy([&] {
        ASSERT_TRUE(core.updater.set("bundleA001"));
        // Reloading first makes the controller really serve the bundle folder, so the later check
        // proves the path was moved back to the packaged "public" folder.
        ASSERT_TRUE(switching._reload());
        platform::MainLoop::drain();
    });
    const auto folder = core.updater.bundleRoot() / "bundleA001";
    std::filesystem::remove_all(folder);
    LiveStdout log;
    // Still answers true: falling back to the packaged files counts as having set a path.
    EXPECT_TRUE(switching.setInitialPath());

    EXPECT_EQ(app.controller->getServerBasePath(), app.package.path("public").string());
    // Only the served path falls back; the stored marker goes on naming the bundle whose folder is
    // missing.
    EXPECT_EQ(core.updater.getCurrentBundleId(), "bundleA001");
    EXPECT_TRUE(log.contains("Initial load fail - file at path " + folder.string() +
                             " doesn't exist. Defaulting to buildin!! bundleA001"));
    EXPECT_FALSE(switching.keepUrlPathFlagLastValue().has_value()) << "the flag is published only when set";
}

} // namespace
