#pragma once

// The test as the page of the whole runtime on the simulated device: HeadlessAppHost
// launched over a configuration listing the given plugin classes, and calls sent as
// the page's bridge script sends them. call() lets the bridge queue and the main
// queue run out (and waits a while for answers made on other queues), then reads
// the answer back from the scripts the web view was asked to evaluate.

#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/Backend.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/HeadlessAppHost.h"
#include "tests/support/PageAnswer.h"
#include "tests/support/Patience.h"
#include "tests/support/SettleBridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class PluginCallPage {
public:
    // infoPlist: the application's property list, when not the host's.
    explicit PluginCallPage(const std::vector<std::string>& classes,
                            const std::optional<std::string>& infoPlist = std::nullopt)
    {
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        keelson::registerClasses();
        std::string list;
        for (const auto& name : classes)
            list += (list.empty() ? "\"" : ", \"") + name + "\"";
        host.package.write("native-bridge.js", nativeBridgeSource);
        host.package.writeConfig(R"({"loggingBehavior": "production", "packageClassList": [)" + list + "]}");
        if (infoPlist)
            host.package.writeInfoPlist(*infoPlist);
        host.launch();
        platform::MainLoop::drain();
    }
    ~PluginCallPage() { platform::MainLoop::drain(); }

    // The answer to the call; none when it stayed unanswered.
    std::optional<PageAnswer> call(const std::string& plugin, const std::string& method,
                                   const std::string& optionsJson = "{}")
    {
        const std::string callbackId = plugin + "." + method + "-" + std::to_string(++calls_);
        auto bridge = host.controller->keelsonBridge();
        bridge->receiveMessage(R"({"type":"message","pluginId":")" + plugin + R"(","methodName":")" + method +
                               R"(","callbackId":")" + callbackId + R"(","options":)" + optionsJson + "}");
        EXPECT_TRUE(settleBridge(*bridge, patience));
        std::optional<PageAnswer> answer;
        platform::MainLoop::runUntil(
            [&] { return (answer = answerAmong(host.webView().evaluatedScripts(), callbackId)).has_value(); },
            patience);
        return answer;
    }

    // The same, with a failed answer (and a failure of the test) when the call stayed unanswered.
    PageAnswer answered(const std::string& plugin, const std::string& method, const std::string& optionsJson = "{}")
    {
        auto answer = call(plugin, method, optionsJson);
        if (!answer)
            ADD_FAILURE() << plugin << "." << method << " stayed unanswered";
        return answer.value_or(PageAnswer{});
    }

    // A relaunch over the same data container and key-value store.
    void relaunch()
    {
        host.launch();
        platform::MainLoop::drain();
    }

    HeadlessAppHost host;

private:
    int calls_ = 0;
};

} // namespace testing_support
