#pragma once

// The updater plugin on the simulated device, with the test as its page: the whole
// runtime launched by HeadlessAppHost over a configuration with the given
// "KeelsonUpdater" section, the plugin registered on its bridge over a user-defaults
// file and library folder of the host's data container, and calls and listeners sent
// as the page sends them. Answers and log lines are read back from the scripts the
// web view was asked to evaluate (the updater's logger mirrors every line into the
// page's console).

#include "Keelson/JS/JSONText.h"
#include "Keelson/KeelsonBridge.h"
#include "Platform/App/Backend.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Store/PropertyValueJson.h"
#include "Platform/Store/UserDefaults.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"
#include "tests/support/HeadlessAppHost.h"
#include "tests/support/PageAnswer.h"
#include "tests/support/Patience.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/SettleBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

inline std::string memberText(const keelson::JSObject& object, const std::string& key)
{
    const keelson::JSValue* value = object.find(key);
    const std::string* found = value ? value->as<std::string>() : nullptr;
    return found ? *found : std::string("<none>");
}

class UpdaterPluginPage {
public:
    // topLevel: further members of keelson.config.json, each followed by a comma;
    // infoPlist: the application's property list, when not the host's.
    explicit UpdaterPluginPage(const std::string& pluginSection = "{}", const std::string& topLevel = "",
                               const std::optional<std::string>& infoPlist = std::nullopt)
    {
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        if (infoPlist)
            host.package.writeInfoPlist(*infoPlist);
        host.package.writeConfig("{" + topLevel + R"("plugins": {"KeelsonUpdater": )" +
                                 withOfflineEndpoints(pluginSection) + "}}");
        launchPlugin();
    }

    // The app starts again over the same data, with a new property list when given:
    // a new runtime and a new plugin, whose load runs its automatic check.
    void relaunch(const std::optional<std::string>& infoPlist = std::nullopt)
    {
        waitForUpdateRuns();
        if (infoPlist)
            host.package.writeInfoPlist(*infoPlist);
        launchPlugin();
    }

    // Every clock reading of the plugin from now on, in milliseconds since 1970;
    // the system clock until the first call.
    void setClock(std::int64_t milliseconds) { clockMilliseconds_ = milliseconds; }

    void launchPlugin()
    {
        host.launch();
        plugin = std::make_shared<tidewell::KeelsonUpdaterPlugin>(tidewell::UpdaterEnvironment{
            &defaults, libraryDir(), host.package.appPackage(), [] { return std::string("device-0001"); },
            [this] {
                const std::int64_t set = clockMilliseconds_.load();
                return set < 0 ? tidewell::DelayUpdateUtils::systemNow()
                               : tidewell::DelayUpdateUtils::Time(std::chrono::milliseconds(set));
            }});
        bridge().registerPluginInstance(plugin);
        // The sweep and the automatic check of load end before the test acts, so
        // what the test asks the server, or leaves on disk, is not mixed with them.
        plugin->waitForLeftoverSweep();
        waitForUpdateRuns();
        platform::MainLoop::drain(); // the log lines of load reach the page
    }
    // A run still going would use this page's stores after they are gone.
    ~UpdaterPluginPage() { waitForUpdateRuns(); }

    // Pumps the main loop until no automatic update run is going.
    bool waitForUpdateRuns(std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        return platform::MainLoop::runUntil([&] { return plugin->updateRunsInFlight() == 0; }, wait);
    }

    keelson::KeelsonBridge& bridge() const { return *host.controller->keelsonBridge(); }
    std::filesystem::path libraryDir() const { return host.data.path() / "Library"; }
    tidewell::TidewellUpdater& core() const { return plugin->implementation(); }

    // Sends the call and waits for its answer; none when it stays unanswered.
    std::optional<PageAnswer> call(const std::string& method, const std::string& optionsJson = "{}",
                                   std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        const std::string callbackId = send(method, optionsJson);
        std::optional<PageAnswer> answer;
        platform::MainLoop::runUntil(
            [&] {
                answer = answerTo(callbackId);
                return answer.has_value();
            },
            wait);
        return answer;
    }

    // The call, sent and left to the bridge queue and the main queue until both are idle.
    std::optional<PageAnswer> callSettled(const std::string& method, const std::string& optionsJson = "{}")
    {
        const std::string callbackId = send(method, optionsJson);
        EXPECT_TRUE(settleBridge(bridge(), headlessPatience));
        return answerTo(callbackId);
    }

    // Registers a listener of each event; events() then reads them back in order.
    void listen(const std::vector<std::string>& eventNames)
    {
        for (const std::string& name : eventNames) {
            const std::string callbackId = "event-" + name;
            bridge().receiveMessage(R"({"type":"message","pluginId":"KeelsonUpdater","methodName":"addListener",)"
                                    R"("callbackId":")" +
                                    callbackId + R"(","options":{"eventName":")" + name + R"("}})");
            if (std::find(listened_.begin(), listened_.end(), std::pair(callbackId, name)) == listened_.end())
                listened_.emplace_back(callbackId, name); // once, when listening again after a relaunch
        }
        settle();
    }
    // {event name, its data} in the order the page received them.
    std::vector<std::pair<std::string, keelson::JSObject>> events() const
    {
        std::vector<std::pair<std::string, keelson::JSObject>> received;
        for (const std::string& script : host.webView().evaluatedScripts())
            for (const auto& [callbackId, name] : listened_)
                if (script.find("callbackId: '" + callbackId + "'") != std::string::npos)
                    received.emplace_back(name, answerIn(script).object());
        return received;
    }
    std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        for (const auto& event : events())
            names.push_back(event.first);
        return names;
    }

    // Some script evaluated in the page holds the text: a mirrored log line, for one.
    bool logged(const std::string& text) const
    {
        for (const std::string& script : host.webView().evaluatedScripts())
            if (script.find(text) != std::string::npos)
                return true;
        return false;
    }

    void settle() { settleBridge(bridge(), headlessPatience); }

    // A bundle folder with an index.html and its PENDING record.
    void installBundle(const std::string& id, const std::string& version)
    {
        auto folder = core().bundleRoot() / id;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "index.html") << "<html>" << version << "</html>";
        core().saveBundleInfo(
            id,
            tidewell::BundleInfo(id, version, tidewell::BundleStatus::PENDING, "2026-01-02T03:04:05.678Z", "c0ffee"));
    }

private:
    std::atomic<std::int64_t> clockMilliseconds_{-1};
    // Where the endpoints a section leaves to their defaults point instead: the
    // automatic check at load then fails at once on this machine rather than asking
    // the real deployment's servers.
    RefusingPort offline_;

    std::string withOfflineEndpoints(const std::string& section) const
    {
        auto parsed = platform::propertyValueFromJson(section);
        if (!parsed || !parsed->dictionary())
            return section; // a test of a malformed section
        platform::PropertyDictionary fields = *parsed->dictionary();
        const std::string base = "http://127.0.0.1:" + std::to_string(offline_.port());
        for (const auto& [key, path] :
             {std::pair{"updateUrl", "/updates"}, {"statsUrl", "/stats"}, {"channelUrl", "/channel_self"}})
            fields.try_emplace(key, base + path);
        return *platform::jsonFromPropertyDictionary(fields);
    }

public:
    HeadlessAppHost host;
    platform::UserDefaults defaults{host.data.path() / "Library" / "Preferences" / "updater.json"};
    std::shared_ptr<tidewell::KeelsonUpdaterPlugin> plugin;

private:
    std::string send(const std::string& method, const std::string& optionsJson)
    {
        const std::string callbackId = "call-" + std::to_string(++sent_);
        bridge().receiveMessage(R"({"type":"message","pluginId":"KeelsonUpdater","methodName":")" + method +
                                R"(","callbackId":")" + callbackId + R"(","options":)" + optionsJson + "}");
        return callbackId;
    }

    std::optional<PageAnswer> answerTo(const std::string& callbackId) const
    {
        return answerAmong(host.webView().evaluatedScripts(), callbackId);
    }

    int sent_ = 0;
    std::vector<std::pair<std::string, std::string>> listened_;
};

} // namespace testing_support
