/*
 * Drives the updater plugin through calls as a page makes them and checks the answers, the log
 * lines, the core's state and the values kept in the defaults store. A test gives an
 * UpdaterPluginPage its plugin section as JSON text, sends a method name with JSON options, and
 * reads the answer's success flag, data or error fields. The first group covers the method table
 * and its rejections, the second the effects of accepted calls on settings and bundle folders, and
 * the third the set-up at load. State builds up within one page, so the order of calls inside a
 * test matters, while separate pages start afresh.
 */
#include "TidewellKeelsonUpdater/Plugin/DelayUpdateUtils.h"
#include "TidewellKeelsonUpdater/Switching/ReadySignal.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/UpdaterPluginPage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace testing_support;
using keelson::JSObject;
using keelson::JSValue;

namespace {

// Opens the methods that are guarded by a flag, so a row that uses it reaches the checks behind
// the guard. The two persist flags make changed URLs and the custom id outlast the launch.
const char* const allowEverything = R"({"allowModifyUrl": true, "allowManualBundleError": true,
                                        "autoUpdate": false, "persistModifyUrl": true, "persistCustomId": true})";

TEST(KeelsonUpdaterPluginTable, DeclaresTheThirtyOneMethodsInThePagesOrderAsPromises)
{
    // The whole list is compared in order, so adding, dropping or moving a method in the table
    // means changing this list too.
    const std::vector<std::string> expected{"download",
                                            "setUpdateUrl",
                                            "setStatsUrl",
                                            "setChannelUrl",
                                            "set",
                                            "list",
                                            "delete",
                                            "setBundleError",
                                            "reset",
                                            "current",
                                            "reload",
                                            "notifyAppReady",
                                            "setDelay",
                                            "setMultiDelay",
                                            "cancelDelay",
                                            "getLatest",
                                            "setChannel",
                                            "unsetChannel",
                                            "getChannel",
                                            "listChannels",
                                            "setCustomId",
                                            "getDeviceId",
                                            "getPluginVersion",
                                            "next",
                                            "isAutoUpdateEnabled",
                                            "getBuiltinVersion",
                                            "isAutoUpdateAvailable",
                                            "getNextBundle",
                                            "getFailedUpdate",
                                            "setShakeMenu",
                                            "isShakeMenuEnabled"};
    UpdaterPluginPage page;
    std::vector<std::string> names;
    for (const auto& method : page.plugin->pluginMethods()) {
        names.push_back(method.name());
        EXPECT_EQ(method.returnType(), keelson::KELPluginReturnType::promise) << method.name();
        // Only setDelay is declared without an entry to call; the next test shows what the bridge
        // does with it.
        EXPECT_EQ(static_cast<bool>(method.entry()), method.name() != "setDelay") << method.name();
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(page.plugin->pluginName(), "KeelsonUpdater");
    EXPECT_EQ(page.plugin->pluginId(), "KeelsonUpdaterPlugin");
}

TEST(KeelsonUpdaterPluginTable, SetDelayReachesTheBridgesDoesNotRespondPathAndStaysUnanswered)
{
    UpdaterPluginPage page("{}", R"("loggingBehavior": "production",)");
    CapturedStdout output;
    // A method without an entry is neither resolved nor rejected, so a page that awaits it would
    // wait on. The later call shows that the open one does not block others.
    EXPECT_FALSE(page.callSettled("setDelay", R"({"kind": "background"})"));
    EXPECT_NE(output.take().find(R"(does not respond to method call "setDelay")"), std::string::npos);
    EXPECT_TRUE(page.callSettled("getPluginVersion")); // the plugin still answers
}

// One refused call: the method and options to send, the plugin section to send them under, and the
// expected texts. An unset code or dataError means that the row does not check that field, not
// that the answer lacks it.
struct Rejection {
    const char* method;
    const char* options;
    const char* section;
    std::string message;
    std::string logLine; // "" when it is the message
    std::optional<std::string> code = std::nullopt;
    std::optional<std::string> dataError = std::nullopt;
};

// The long text goes to the page for all three URL setters, while the log gets only the part up to
// "allowModifyUrl", as the rows below spell out.
std::string allowModifyText(const std::string& method)
{
    return method + " called without allowModifyUrl set allowModifyUrl in your config to true to allow it";
}

// Makes the four channel methods fail on their configuration, before a server would have to
// answer.
const char* const noChannelUrl = R"({"channelUrl": ""})";
const char* const badUpdateUrl = R"({"updateUrl": "::not a url::"})";

// The rows also fix the order of the checks. Without allowModifyUrl a setter is refused even with
// a url; with it, an absent url or one of another kind, such as the number 7, is refused as not
// given. For setChannel, unsetChannel and getChannel the message is the short "missing_config" and
// the log has the sentence; listChannels answers the sentence and puts "missing_config" in its
// data.
const std::vector<Rejection> rejections{
    {"download", "{}", "{}", "Download called without url", ""},
    {"download", R"({"url": "http://127.0.0.1:9/a.zip"})", "{}", "Download called without version", ""},
    {"setUpdateUrl", R"({"url": "http://x"})", "{}", allowModifyText("setUpdateUrl"),
     "setUpdateUrl called without allowModifyUrl"},
    {"setUpdateUrl", "{}", allowEverything, "setUpdateUrl called without url", ""},
    {"setStatsUrl", R"({"url": "http://x"})", "{}", allowModifyText("setStatsUrl"),
     "setStatsUrl called without allowModifyUrl"},
    {"setStatsUrl", "{}", allowEverything, "setStatsUrl called without url", ""},
    {"setChannelUrl", R"({"url": "http://x"})", "{}", allowModifyText("setChannelUrl"),
     "setChannelUrl called without allowModifyUrl"},
    {"setChannelUrl", R"({"url": 7})", allowEverything, "setChannelUrl called without url", ""},
    {"set", "{}", "{}", "Set called without id", ""},
    {"set", R"({"id": "ghost12345"})", "{}", "Update failed, id ghost12345 doesn't exist", ""},
    {"delete", "{}", "{}", "Delete called without id", "Delete called without version"},
    {"delete", R"({"id": "builtin"})", "{}",
     "Delete failed, id builtin does not exist or it cannot be deleted (perhaps it is the 'next' bundle)",
     "Delete failed, id builtin doesn't exist or it cannot be deleted (perhaps it is the 'next' bundle)"},
    {"setBundleError", R"({"id": "abc"})", "{}",
     "setBundleError not allowed. Set allowManualBundleError to true in your config to enable it.",
     "setBundleError called without allowManualBundleError"},
    {"setBundleError", "{}", allowEverything, "setBundleError called without id", ""},
    {"setBundleError", R"({"id": "unknown"})", allowEverything, "Bundle unknown does not exist",
     "setBundleError called with unknown bundle unknown"},
    {"setBundleError", R"({"id": "builtin"})", allowEverything, "Cannot set builtin bundle to error state",
     "setBundleError called on builtin bundle"},
    {"setMultiDelay", "{}", "{}", "setMultiDelay called without delayCondition", ""},
    {"getLatest", "{}", badUpdateUrl, "Error no url or wrong format", ""},
    {"setChannel", "{}", "{}", "setChannel called without channel", "", "SETCHANNEL_INVALID_PARAMS",
     "missing_parameter"},
    {"setChannel", R"({"channel": "beta"})", noChannelUrl, "missing_config", "Channel URL is not set",
     "SETCHANNEL_FAILED", "request_failed"},
    {"unsetChannel", "{}", noChannelUrl, "missing_config", "Channel URL is not set", "UNSETCHANNEL_FAILED",
     "request_failed"},
    {"getChannel", "{}", noChannelUrl, "missing_config", "Channel URL is not set", "GETCHANNEL_FAILED",
     "request_failed"},
    {"listChannels", "{}", noChannelUrl, "Channel URL is not set", "", "LISTCHANNELS_FAILED", "missing_config"},
    {"setCustomId", "{}", "{}", "setCustomId called without customId", ""},
    {"next", "{}", "{}", "Next called without id", ""},
    {"next", R"({"id": "ghost12345"})", "{}", "Set next version failed. id ghost12345 does not exist.", ""},
    {"setShakeMenu", R"({"enabled": "yes"})", "{}", "setShakeMenu called without enabled parameter", ""},
};

TEST(KeelsonUpdaterPluginTable, EveryRejectionOfTheMethodTableHasItsTextCodeDataAndLogLine)
{
    for (const Rejection& row : rejections) {
        // Many rows share a method, so the trace names the options and section as well to tell
        // which row failed.
        SCOPED_TRACE(std::string(row.method) + " " + row.options + " with " + row.section);
        // A new page for each row keeps one row's log lines and state from satisfying the next.
        UpdaterPluginPage page(row.section);
        auto answer = page.call(row.method, row.options);
        // The answer is dereferenced below, so a call that got none has to end the test here.
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->success);
        EXPECT_EQ(answer->text("message"), row.message);
        EXPECT_EQ(answer->text("errorMessage"), row.message);
        if (row.code) {
            EXPECT_EQ(answer->text("code"), *row.code);
        }
        // The data object repeats the message beside its own error word, so a page can read both
        // from one place.
        if (row.dataError) {
            EXPECT_EQ(memberText(answer->member("data"), "error"), *row.dataError);
            EXPECT_EQ(memberText(answer->member("data"), "message"), row.message);
        }
        // An empty logLine means that the log shows the same text as the answer; the other rows
        // name their own line.
        EXPECT_TRUE(page.logged(row.logLine.empty() ? row.message : row.logLine));
    }
}

TEST(KeelsonUpdaterPluginMethods, AnswersItsVersionsDeviceAndFlags)
{
    // The section's version replaces the application's, so both getBuiltinVersion and the native
    // field of current give 2.3.4. The plugin's own version does not depend on it.
    UpdaterPluginPage page(R"({"version": "2.3.4", "shakeMenu": true, "autoUpdate": false})");
    EXPECT_EQ(page.call("getPluginVersion")->text("version"), "7.27.4");
    EXPECT_EQ(page.call("getBuiltinVersion")->text("version"), "2.3.4");
    EXPECT_EQ(page.call("getDeviceId")->text("deviceId"), "device-0001");
    auto current = page.call("current");
    EXPECT_EQ(current->text("native"), "2.3.4");
    EXPECT_EQ(memberText(current->member("bundle"), "id"), "builtin");
    // Available and enabled are separate answers: with autoUpdate off the feature can still be
    // used, so the first is true and the second false.
    EXPECT_EQ(page.call("isAutoUpdateAvailable")->object(), (JSObject{{"available", JSValue(true)}}));
    EXPECT_EQ(page.call("isAutoUpdateEnabled")->object(), (JSObject{{"enabled", JSValue(false)}}));

    EXPECT_EQ(page.call("isShakeMenuEnabled")->object(), (JSObject{{"enabled", JSValue(true)}}));
    // The call overrides the configured shakeMenu for the running plugin, as the second reading
    // shows.
    EXPECT_TRUE(page.call("setShakeMenu", R"({"enabled": false})")->success);
    EXPECT_TRUE(page.logged("Shake menu disabled"));
    EXPECT_EQ(page.call("isShakeMenuEnabled")->object(), (JSObject{{"enabled", JSValue(false)}}));
}

TEST(KeelsonUpdaterPluginMethods, AutoUpdateIsEffectiveOnlyWithAnUpdateUrlAndNoServerUrl)
{
    // No updateUrl is given here, so the default address applies and automatic updates count as
    // enabled.
    EXPECT_EQ(UpdaterPluginPage(R"({"autoUpdate": true})").call("isAutoUpdateEnabled")->object(),
              (JSObject{{"enabled", JSValue(true)}}));
    // A blank updateUrl in the section takes the place of the default address, so the flag alone
    // no longer enables updates.
    EXPECT_EQ(UpdaterPluginPage(R"({"autoUpdate": true, "updateUrl": ""})").call("isAutoUpdateEnabled")->object(),
              (JSObject{{"enabled", JSValue(false)}}));

    // A server url turns off both answers, availability included, although autoUpdate is true and
    // an update address exists. The log line tells the developer why.
    UpdaterPluginPage served(R"({"autoUpdate": true})", R"("server": {"url": "http://127.0.0.1:9"},)");
    EXPECT_EQ(served.call("isAutoUpdateEnabled")->object(), (JSObject{{"enabled", JSValue(false)}}));
    EXPECT_TRUE(served.logged("AutoUpdate is automatic disabled when serverUrl is set."));
    EXPECT_EQ(served.call("isAutoUpdateAvailable")->object(), (JSObject{{"available", JSValue(false)}}));
}

TEST(KeelsonUpdaterPluginMethods, UrlsAndTheCustomIdReachTheCoreAndPersistForTheNextLaunch)
{
    UpdaterPluginPage page(allowEverything);
    EXPECT_TRUE(page.call("setUpdateUrl", R"({"url": "http://127.0.0.1:1/updates"})")->success);
    EXPECT_TRUE(page.call("setStatsUrl", R"({"url": "http://127.0.0.1:1/stats"})")->success);
    EXPECT_TRUE(page.call("setChannelUrl", R"({"url": "http://127.0.0.1:1/channel"})")->success);
    EXPECT_TRUE(page.call("setCustomId", R"({"customId": "player-7"})")->success);
    // The update URL lives in the plugin's settings, while the statistics URL, the channel URL and
    // the custom id live in the core's server fields. A change to one setter has to keep to its
    // own place.
    EXPECT_EQ(page.plugin->settings().updateUrl, "http://127.0.0.1:1/updates");
    EXPECT_EQ(page.core().serverFields().statsUrl, "http://127.0.0.1:1/stats");
    EXPECT_EQ(page.core().serverFields().channelUrl, "http://127.0.0.1:1/channel");
    EXPECT_EQ(page.core().serverFields().customId, "player-7");
    EXPECT_EQ(page.defaults.string("KeelsonUpdater.customId"), "player-7");

    // The next launch over the same store starts from them.
    auto next = std::make_shared<tidewell::KeelsonUpdaterPlugin>(tidewell::UpdaterEnvironment{
        &page.defaults, page.libraryDir(), page.host.package.appPackage(), [] { return std::string("device-0001"); }});
    // The second plugin was given the address of the same defaults store but has its own settings
    // and core. Once it is registered on the bridge of the new launch, the values it shows can
    // only have come through that store.
    page.host.launch();
    page.host.controller->keelsonBridge()->registerPluginInstance(next);
    EXPECT_EQ(next->settings().updateUrl, "http://127.0.0.1:1/updates");
    EXPECT_EQ(next->implementation().serverFields().statsUrl, "http://127.0.0.1:1/stats");
    EXPECT_EQ(next->implementation().serverFields().channelUrl, "http://127.0.0.1:1/channel");
    EXPECT_EQ(next->implementation().serverFields().customId, "player-7");

    // An empty custom id removes the persisted one.
    EXPECT_TRUE(page.call("setCustomId", R"({"customId": ""})")->success);
    // The key itself is gone: a lookup gives no value, rather than an empty text that the next
    // launch would read.
    EXPECT_FALSE(page.defaults.string("KeelsonUpdater.customId"));
}

TEST(KeelsonUpdaterPluginMethods, UrlsSetWithoutPersistModifyUrlLastOnlyThisLaunch)
{
    // The permission to change URLs and the wish to keep them are separate flags. With only the
    // first, the setter changes the running settings and leaves the store untouched.
    UpdaterPluginPage page(R"({"allowModifyUrl": true})");
    EXPECT_TRUE(page.call("setUpdateUrl", R"({"url": "http://127.0.0.1:1/updates"})")->success);
    EXPECT_EQ(page.plugin->settings().updateUrl, "http://127.0.0.1:1/updates");
    EXPECT_FALSE(page.defaults.string("KeelsonUpdater.updateUrl"));
}

TEST(KeelsonUpdaterPluginMethods, ListsNextsAndDeletesRealBundleFolders)
{
    UpdaterPluginPage page;
    page.installBundle("aaaaaaaaaa", "1.0.1");
    page.installBundle("bbbbbbbbbb", "1.0.2");

    auto listed = page.call("list");
    const auto* bundles = listed->object().find("bundles")->as<keelson::JSArray>();
    ASSERT_TRUE(bundles);
    // Two folders were installed and two entries come back, so the builtin bundle is not part of
    // the list.
    EXPECT_EQ(bundles->size(), 2u);

    EXPECT_FALSE(page.call("getNextBundle")->data); // no next bundle: no data
    auto next = page.call("next", R"({"id": "aaaaaaaaaa"})");
    EXPECT_TRUE(next->success);
    EXPECT_EQ(next->text("version"), "1.0.1");
    EXPECT_TRUE(page.logged("Setting next active id aaaaaaaaaa"));
    // The choice made by next is read back through the page, so the marker was stored and not
    // merely echoed in the answer.
    EXPECT_EQ(page.call("getNextBundle")->text("id"), "aaaaaaaaaa");

    // The next bundle is protected; the other one goes with its record.
    EXPECT_FALSE(page.call("delete", R"({"id": "aaaaaaaaaa"})")->success);
    EXPECT_TRUE(page.call("delete", R"({"id": "bbbbbbbbbb"})")->success);
    EXPECT_FALSE(std::filesystem::exists(page.core().bundleRoot() / "bbbbbbbbbb"));
    // Two records existed, and one is left once the deletion went through; the refused deletion
    // did not take its record away.
    EXPECT_TRUE(page.core().list(true).size() == 1u);
}

TEST(KeelsonUpdaterPluginMethods, NextRefusesAFolderWithoutIndexHtmlAndKeepsTheMarker)
{
    UpdaterPluginPage page;
    page.installBundle("aaaaaaaaaa", "1.0.1");
    page.installBundle("cccccccccc", "1.0.3");
    // Only the file is removed and the bundle's record is left alone, so the refusal comes from
    // looking into the folder. The page still gets the same text as for an unknown id.
    std::filesystem::remove(page.core().bundleRoot() / "cccccccccc" / "index.html");
    ASSERT_TRUE(page.call("next", R"({"id": "aaaaaaaaaa"})")->success);
    auto refused = page.call("next", R"({"id": "cccccccccc"})");
    EXPECT_EQ(refused->text("message"), "Set next version failed. id cccccccccc does not exist.");
    // A refused call must not disturb an earlier choice: the marker still names the first bundle.
    EXPECT_EQ(page.core().getNextBundle().getId(), "aaaaaaaaaa");
}

TEST(KeelsonUpdaterPluginMethods, SetBundleErrorMarksAStoredOrUnstoredBundle)
{
    // Automatic updates are switched on here to bring out the log line about manual mode. It is
    // only a notice, and the call still succeeds.
    UpdaterPluginPage page(R"({"allowManualBundleError": true, "autoUpdate": true})");
    page.installBundle("aaaaaaaaaa", "1.0.1");
    auto marked = page.call("setBundleError", R"({"id": "aaaaaaaaaa"})");
    ASSERT_TRUE(marked->success);
    EXPECT_EQ(memberText(marked->member("bundle"), "status"), "error");
    EXPECT_TRUE(
        page.logged("setBundleError used while autoUpdate is enabled; this method is intended for manual mode"));
    EXPECT_TRUE(page.core().getBundleInfo("aaaaaaaaaa").isErrorStatus());

    // No folder was installed under this id, yet the call succeeds and leaves an error record. The
    // id "unknown" in the rejection table is refused instead, so the two cases must stay apart.
    auto unstored = page.call("setBundleError", R"({"id": "zzzzzzzzzz"})");
    ASSERT_TRUE(unstored->success);
    EXPECT_EQ(memberText(unstored->member("bundle"), "id"), "zzzzzzzzzz");
    EXPECT_TRUE(page.core().getBundleInfo("zzzzzzzzzz").isErrorStatus());
}

TEST(KeelsonUpdaterPluginMethods, SetSwitchesTheServedFolderAndReloadsThenNotifyAppReadyKeepsIt)
{
    // The ready time-out is six times its default of 10000, so that the bundle is not failed for
    // want of notifyAppReady while the test is still looking at it.
    UpdaterPluginPage page(R"({"appReadyTimeout": 60000})");
    page.installBundle("aaaaaaaaaa", "1.0.1");
    // Listening starts before the switch, otherwise the reload event could pass unseen.
    page.listen({"appReloaded"});
    ASSERT_TRUE(page.call("set", R"({"id": "aaaaaaaaaa"})")->success);
    EXPECT_TRUE(page.logged("Set active bundle: aaaaaaaaaa"));
    EXPECT_EQ(page.core().getCurrentBundleId(), "aaaaaaaaaa");
    // The switch is checked on both sides: the core names the new bundle, and the bridge serves
    // that bundle's folder.
    EXPECT_EQ(page.bridge().config()->appLocation().filePath(), page.core().bundleRoot() / "aaaaaaaaaa");
    // The event may arrive after the call has been answered, so the main loop is run until one is
    // there or five seconds have passed. On a time-out the comparison below fails with an empty
    // list.
    platform::MainLoop::runUntil([&] { return !page.events().empty(); }, std::chrono::seconds(5));
    EXPECT_EQ(page.eventNames(), std::vector<std::string>{"appReloaded"});

    auto ready = page.call("notifyAppReady");
    EXPECT_EQ(memberText(ready->member("bundle"), "status"), "pending"); // as read before marking
    // The answer carried the older status, so the stored record has to be read again to see the
    // change from pending to success.
    EXPECT_EQ(page.core().getBundleInfo("aaaaaaaaaa").getStatus(), "success");

    ASSERT_TRUE(page.call("reset")->success);
    EXPECT_EQ(page.core().getCurrentBundleId(), "builtin");
    EXPECT_TRUE(page.call("reload")->success);
    // After reset and reload the bridge is back on the package's public folder, so the return to
    // builtin covers the served files as well as the id.
    EXPECT_EQ(page.bridge().config()->appLocation().filePath(), page.host.package.path("public"));
}

TEST(KeelsonUpdaterPluginMethods, GetFailedUpdateAnswersTheStoredBundleOnce)
{
    UpdaterPluginPage page;
    // The failed bundle is put into the store directly, which spares the test a real roll-back.
    page.plugin->readySignal().persistLastFailedBundle(tidewell::BundleInfo(
        "aaaaaaaaaa", "1.0.1", tidewell::BundleStatus::ERROR, "2026-01-02T03:04:05.678Z", "c0ffee"));
    auto failed = page.call("getFailedUpdate");
    EXPECT_EQ(memberText(failed->member("bundle"), "id"), "aaaaaaaaaa");
    // Reading the failed update uses it up: the second call succeeds in finding nothing and has no
    // data.
    EXPECT_FALSE(page.call("getFailedUpdate")->data);
}

TEST(KeelsonUpdaterPluginMethods, MultiDelayStoresTheConditionsWithAnEmptyBackgroundValueAsZero)
{
    UpdaterPluginPage page;
    // The two conditions differ on purpose. The background one has a blank value and is stored
    // with "0", while the kill one has no value at all and is stored without one.
    ASSERT_TRUE(page.call("setMultiDelay", R"({"delayConditions": [{"kind": "background", "value": ""},
                                                                    {"kind": "kill"}]})")
                    ->success);
    // The stored text is compared as a whole, so the order of its keys and its compact form are
    // fixed too.
    EXPECT_EQ(page.defaults.string(tidewell::DelayUpdateUtils::delayConditionsKey),
              R"([{"kind":"background","value":"0"},{"kind":"kill"}])");
    EXPECT_TRUE(page.call("cancelDelay")->success);
    // Both a removed key and a stored text without the condition pass, since value_or turns an
    // absent value into an empty string. The test only asks that "kill" is gone.
    EXPECT_FALSE(page.defaults.string(tidewell::DelayUpdateUtils::delayConditionsKey).value_or("").find("kill") !=
                 std::string::npos);
}

TEST(KeelsonUpdaterPluginLoad, LogsItsSetUpAndServesTheCurrentBundleAtLoad)
{
    UpdaterPluginPage page(R"({"appId": "com.example.plugin"})");
    EXPECT_TRUE(page.logged("WebView set successfully for logging"));
    EXPECT_TRUE(page.logged("appId com.example.plugin"));
    EXPECT_TRUE(page.logged("init for device device-0001"));
    EXPECT_TRUE(page.logged("version native 1.0.0"));
    EXPECT_TRUE(page.logged("Initial load builtin"));
    // The application id comes from the section. The section gives no version, so the build name
    // and code are the application's own.
    EXPECT_EQ(page.core().serverFields().appId, "com.example.plugin");
    EXPECT_EQ(page.core().serverFields().pluginVersion, "7.27.4");
    EXPECT_EQ(page.core().serverFields().versionBuild, "1.0.0");
    EXPECT_EQ(page.core().serverFields().versionCode, "1");
}

TEST(KeelsonUpdaterPluginLoad, WithoutJsLoggingNothingIsMirroredIntoThePage)
{
    UpdaterPluginPage page(R"({"disableJSLogging": true})");
    // The previous test finds both lines with mirroring at its default, so their absence here is
    // due to the flag. It says nothing of the other places the log may go to.
    EXPECT_FALSE(page.logged("WebView set successfully for logging"));
    EXPECT_FALSE(page.logged("init for device"));
}

TEST(KeelsonUpdaterPluginLoad, WithoutAnAppIdTheServerWorkIsRefusedAndTheProcessGoesOn)
{
    // The third argument replaces the application's own values and holds a version name but no
    // identifier. The section names no appId either, so there is no source left for one.
    UpdaterPluginPage page("{}", "", R"({"CFBundleShortVersionString": "1.0.0"})");
    EXPECT_EQ(page.plugin->networkBlockedReason(), tidewell::appIdMissingText);
    EXPECT_TRUE(page.logged(tidewell::appIdMissingText));
    // The block is reported as an ordinary rejection. Methods that need no server, such as
    // getPluginVersion, keep working.
    auto refused = page.call("getLatest");
    EXPECT_EQ(refused->text("message"), tidewell::appIdMissingText);
    EXPECT_TRUE(page.call("getPluginVersion")->success);
}

TEST(KeelsonUpdaterPluginLoad, WithoutAVersionNameTheServerWorkIsRefused)
{
    UpdaterPluginPage page("{}", "", R"({"CFBundleIdentifier": "com.example.game"})");
    EXPECT_EQ(page.plugin->networkBlockedReason(), tidewell::versionNameMissingText);
    // Both url and version are given, so the call gets past the parameter checks and is refused
    // for the blocked server work alone.
    EXPECT_EQ(page.call("download", R"({"url": "http://127.0.0.1:9/a.zip", "version": "1.0.1"})")->text("message"),
              tidewell::versionNameMissingText);
}

// The process was killed after its watchdog failed the current bundle and before the
// roll-back switched: the next launch never serves that bundle again.
TEST(KeelsonUpdaterPluginLoad, ACurrentBundleThatFailedInAnEarlierRunStartsOnATrustedFallbackElseBuiltin)
{
    // Both ids are captured by reference in the rows below, so they have to be declared before the
    // table and outlive it.
    const std::string failed = "aaaaaaaaaa";
    const std::string fallback = "bbbbbbbbbb";
    // prepareFallback changes the core just before the relaunch. startsOn is the bundle id
    // expected afterwards, and shows is the page body that proves which folder is served.
    struct Case {
        const char* name;
        std::function<void(tidewell::TidewellUpdater&)> prepareFallback;
        std::string startsOn;
        std::string shows;
    };
    // The first row is the sound one; each of the others spoils a single condition and must end on
    // builtin: the fallback is the failed bundle itself, has lost its folder, or has failed too.
    const std::vector<Case> cases = {
        {"a whole fallback", [&](auto& core) { core.setFallbackBundle(core.getBundleInfo(fallback)); }, fallback,
         "<html>1.0.0</html>"},
        {"the failed bundle is the fallback", [&](auto& core) { core.setFallbackBundle(core.getBundleInfo(failed)); },
         "builtin", "<html>builtin</html>"},
        {"the fallback's folder is gone",
         [&](auto& core) {
             // The folder is removed after the choice, so the store still names a fallback that
             // can no longer be served.
             core.setFallbackBundle(core.getBundleInfo(fallback));
             std::filesystem::remove_all(core.bundleRoot() / fallback);
         },
         "builtin", "<html>builtin</html>"},
        {"the fallback failed too",
         [&](auto& core) {
             // The bundle is good when chosen and is marked failed afterwards, so the launch has
             // to go by its present status.
             core.setFallbackBundle(core.getBundleInfo(fallback));
             core.setBundleStatus(fallback, tidewell::BundleStatus::ERROR);
         },
         "builtin", "<html>builtin</html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterPluginPage page;
        // The builtin page gets a text of its own, so the body received later tells it apart from
        // an installed bundle.
        page.host.package.write("public/index.html", "<html>builtin</html>");
        page.installBundle(fallback, "1.0.0");
        page.core().setBundleStatus(fallback, tidewell::BundleStatus::SUCCESS);
        page.installBundle(failed, "1.0.1");
        // The bundle has to become current first and be marked failed second. That leaves the
        // state of a process killed between the verdict and the roll-back: a current bundle with
        // an error status.
        ASSERT_TRUE(page.core().set(failed));
        page.core().setBundleStatus(failed, tidewell::BundleStatus::ERROR);
        c.prepareFallback(page.core());

        page.relaunch();
        EXPECT_EQ(page.core().getCurrentBundleId(), c.startsOn);
        // The builtin bundle has no folder under the bundle root; it is served from the public
        // folder of the package.
        const std::filesystem::path served =
            c.startsOn == "builtin" ? page.host.package.path("public") : page.core().bundleRoot() / c.startsOn;
        EXPECT_EQ(page.bridge().config()->appLocation().filePath(), served);
        // A real request goes beyond the configured path and shows that the bytes come from that
        // folder. The answer completes through the main loop, which is why the loop is run before
        // the body is read.
        auto answer = page.host.request("/index.html");
        platform::MainLoop::runUntil([&] { return answer->isComplete(); }, headlessPatience);
        const auto body = answer->body();
        EXPECT_EQ(std::string(body.begin(), body.end()), c.shows);
        // Starting elsewhere must not clear the error, or a later launch could pick the bundle
        // again.
        EXPECT_EQ(page.core().getBundleInfo(failed).status(), tidewell::BundleStatus::ERROR) << "the verdict stays";
        // Ending on the right bundle is not enough: this line would show that the failed one had
        // been loaded first and replaced afterwards.
        EXPECT_FALSE(page.logged("Initial load " + failed));
    }
}

} // namespace
